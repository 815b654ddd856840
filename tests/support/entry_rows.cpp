/*
 * Builds entry lists from literal pairs and turns lists back into "outcome;host" strings, so that
 * tests can compare plain text.
 */
#include "support/entry_rows.h"

#include "files/report_order.h"

namespace ovelund::testing {

EntryList entriesOf(std::initializer_list<std::pair<std::string_view, std::string_view>> rows)
{
    EntryList entries;
    for (const auto& [outcome, host] : rows) {
        // The result is dropped, yet the next line relies on the append: size() - 1 must be the
        // entry just added.
        static_cast<void>(entries.append(host));
        entries.setAsn(entries.size() - 1, outcome);
    }
    return entries;
}

std::vector<std::string> rowsInListOrder(const EntryList& entries)
{
    std::vector<std::string> rows;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        rows.push_back(entries.asn(index) + ";" + std::string(entries.url(index)));
    }
    return rows;
}

std::vector<std::string> rowsInReportOrder(const EntryList& entries)
{
    std::vector<std::string> rows;
    // reportOrder yields indexes into the list, so the entries themselves stay where they are.
    for (const std::uint32_t index : reportOrder(entries)) {
        rows.push_back(entries.asn(index) + ";" + std::string(entries.url(index)));
    }
    return rows;
}

}  // namespace ovelund::testing
