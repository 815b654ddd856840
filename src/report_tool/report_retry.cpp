#include "report_tool/report_retry.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "files/report_writer.h"
#include "report_tool/list_rows.h"
#include "report_tool/report_reader.h"

namespace ovelund {

Result<std::string> retryList(const EntryList& report, std::span<const std::string> statuses)
{
    std::string list;
    for (const data& row : report) {
        if (std::find(statuses.begin(), statuses.end(), row.asn) == statuses.end()) continue;
        auto listRow = hostListRow(row.url);
        if (!listRow) return std::unexpected(listRow.error());
        list += *listRow;
    }
    return list;
}

Result<EntryList> replaceRetried(EntryList report, const EntryList& retried)
{
    // For each host, its rows still to be replaced, the first in report order
    // last. The keys view host names in `report`, which keeps its place.
    std::unordered_map<std::string_view, std::vector<std::size_t>> open;
    for (std::size_t i = report.size(); i-- > 0;) {
        if (isStatusWord(report[i].asn)) open[report[i].url].push_back(i);
    }
    for (const data& row : retried) {
        const auto found = open.find(row.url);
        if (found == open.end() || found->second.empty()) {
            return fail("no row of the host " + quote(row.url) + " is left to replace");
        }
        report[found->second.back()].asn = row.asn;
        found->second.pop_back();
    }
    orderEntries(report);
    return report;
}

}  // namespace ovelund
