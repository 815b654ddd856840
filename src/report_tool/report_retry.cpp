#include "report_tool/report_retry.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "report_tool/list_rows.h"
#include "report_tool/report_reader.h"

namespace ovelund {

Result<std::string> retryList(const EntryList& report, std::span<const std::string> statuses)
{
    std::string list;
    for (std::size_t index = 0; index < report.size(); ++index) {
        if (std::find(statuses.begin(), statuses.end(), report.outcome(index)) == statuses.end()) continue;
        auto listRow = hostListRow(report.host(index));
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
        if (isStatusWord(report.outcome(i))) open[report.host(i)].push_back(i);
    }
    for (std::size_t row = 0; row < retried.size(); ++row) {
        const auto found = open.find(retried.host(row));
        if (found == open.end() || found->second.empty()) {
            return fail("no row of the host " + quote(retried.host(row)) + " is left to replace");
        }
        report.setOutcome(found->second.back(), retried.outcome(row));
        found->second.pop_back();
    }
    return report;
}

}  // namespace ovelund
