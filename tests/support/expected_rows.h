#pragma once

#include <string>
#include <vector>

namespace ovelund::testing {

// One list row of an end-to-end run, the line its lookup logs and its
// report row.
struct ExpectedRow {
    std::string listRow;
    std::string line;
    std::string reportRow;
};

// A row looked up to its AS number; the list row is the host unless given.
ExpectedRow found(const std::string& as, const std::string& host, const std::string& listRow = {});

// A row whose address lookup fails with the cause: an ERROR row.
ExpectedRow failedLookup(const std::string& host, const std::string& cause);

// The list file, the lookup lines and the report rows of a table of rows.
std::string listOf(const std::vector<ExpectedRow>& rows);
std::vector<std::string> linesOf(const std::vector<ExpectedRow>& rows);
std::vector<std::string> reportOf(const std::vector<ExpectedRow>& rows);

}  // namespace ovelund::testing
