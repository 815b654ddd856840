#include "files/report_writer.h"

#include <ctime>

#include "base/local_time.h"
#include "files/report_file.h"
#include "files/report_name.h"
#include "files/report_rows.h"

namespace ovelund {

Status writeCSV(const EntryList& entries)
{
    auto now = localTime(std::time(nullptr));
    if (!now) return fail("error creating file", now.error());
    auto file = createReportFile(reportStamp(*now));
    if (!file) return std::unexpected(file.error());
    return writeReport(*file, entries);
}

}  // namespace ovelund
