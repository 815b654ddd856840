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
        if (std::find(statuses.begin(), statuses.end(), report.asn(index)) == statuses.end()) continue;
        auto listRow = hostListRow(report.url(index));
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
        if (isStatusWord(report.asn(i))) open[report.url(i)].push_back(i);
    }
    for (std::size_t row = 0; row < retried.size(); ++row) {
        const auto found = open.find(retried.url(row));
        if (found == open.end() || found->second.empty()) {
            return fail("no row of the host " + quote(retried.url(row)) + " is left to replace");
        }
        report.setAsn(found->second.back(), retried.asn(row));
        found->second.pop_back();
    }
    return report;
}

}  // namespace ovelund
