#include "files/report_writer.h"

#include <algorithm>
#include <ctime>

#include "base/local_time.h"
#include "files/report_file.h"
#include "files/report_name.h"
#include "files/report_rows.h"

namespace ovelund {

void orderEntries(EntryList& entries)
{
    // std::string compares its bytes as unsigned values, a proper prefix first.
    std::sort(entries.begin(), entries.end(), [](const data& a, const data& b) { return a.asn < b.asn; });
}

Status writeCSV(const EntryList& entries)
{
    auto now = localTime(std::time(nullptr));
    if (!now) return fail("error creating file", now.error());
    auto file = createReportFile(reportStamp(*now));
    if (!file) return std::unexpected(file.error());
    return writeReport(*file, entries);
}

}  // namespace ovelund
