/*
 * Builds the three texts expected of one row together, then splits a table of such rows into list
 * file, log lines and report, each in table order.
 */
#include "support/expected_rows.h"

namespace ovelund::testing {

// found("64500", "a.test") gives "a.test", "64500  a.test" and "64500;a.test". A given listRow
// changes the first alone.
ExpectedRow found(const std::string& as, const std::string& host, const std::string& listRow)
{
    return {listRow.empty() ? host : listRow, as + "  " + host, as + ";" + host};
}

ExpectedRow failedLookup(const std::string& host, const std::string& cause)
{
    return {host, "Can't finish DNS lookup for '" + host + "': can't resolve '" + host + "': " + cause,
            "ERROR;" + host};
}

// Every row ends in a newline, the last included; no rows give an empty list.
std::string listOf(const std::vector<ExpectedRow>& rows)
{
    std::string list;
    for (const ExpectedRow& row : rows) list += row.listRow + "\n";
    return list;
}

std::vector<std::string> linesOf(const std::vector<ExpectedRow>& rows)
{
    std::vector<std::string> lines;
    for (const ExpectedRow& row : rows) lines.push_back(row.line);
    return lines;
}

std::vector<std::string> reportOf(const std::vector<ExpectedRow>& rows)
{
    std::vector<std::string> report;
    for (const ExpectedRow& row : rows) report.push_back(row.reportRow);
    return report;
}

}  // namespace ovelund::testing
