#include "files/list_reader.h"

#include "base/csv_reader.h"
#include "base/input_file.h"
#include "files/process_url.h"

namespace ovelund {

Result<EntryList> readCSV(ByteSource& source)
{
    CsvReader reader(source, ',');
    CsvRecord record;
    EntryList entries;
    std::string scratch;
    for (;;) {
        auto read = reader.next(record);
        if (!read) return fail("can't read table contents", read.error());
        if (!*read) return entries;
        auto host = hostOfField(record.field(0), scratch);
        if (!host) return fail("can't process URL", host.error());
        if (auto appended = entries.append(*host); !appended) return fail("can't read table contents", appended.error());
    }
}

Result<EntryList> readCSV(const std::string& path)
{
    auto file = InputFile::open(path);
    if (!file) return fail("can't open the file '" + path + "'", file.error());
    return readCSV(*file);
}

}  // namespace ovelund
