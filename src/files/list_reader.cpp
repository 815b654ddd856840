#include "files/list_reader.h"

#include <utility>

#include "base/csv_reader.h"
#include "base/input_file.h"
#include "base/unicode_space.h"
#include "files/process_url.h"

namespace ovelund {

Result<EntryList> readCSV(const std::string& path)
{
    auto file = InputFile::open(path);
    if (!file) return fail("can't open the file '" + path + "'", file.error());

    CsvReader reader(*file, ',');
    CsvRecord record;
    EntryList entries;
    for (;;) {
        auto read = reader.next(record);
        if (!read) return fail("can't read table contents", read.error());
        if (!*read) return entries;
        auto host = processURL(trimSpace(record.field(0)));
        if (!host) return fail("can't process URL", host.error());
        entries.push_back(data{std::string(statusUnchecked), std::move(*host)});
    }
}

}  // namespace ovelund
