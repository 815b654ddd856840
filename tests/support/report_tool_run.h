#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace ovelund::testing {

// scripts/run-shards.sh.
std::string runShardsScript();

// The companion command run to its end in `workingDirectory`.
ProcessOutcome runReportTool(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory);

// A list for the dnsdist test server with quoted, multi-line, blank and
// CR LF records, a host twice and every outcome but UNCHECKED, and the rows
// a run over it reports; `benchHosts` more rows of bench names follow.
struct ListAndRows {
    std::string list;
    std::vector<std::string> rows;
};
ListAndRows shardableList(std::size_t benchHosts);

// The rows of a report's text after its header line, each without its LF.
std::vector<std::string> reportRows(const std::string& report);

}  // namespace ovelund::testing
