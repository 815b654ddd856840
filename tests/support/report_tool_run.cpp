/*
 * Runs the report tool to its end and supplies input with known results for it. shardableList
 * builds a host list together with the report rows expected for it, in the same order, and
 * reportRows cuts a finished report into rows that can be compared with them.
 */
#include "support/report_tool_run.h"

#include "support/run_checks.h"

namespace ovelund::testing {

std::string runShardsScript() { return OVELUND_RUN_SHARDS_SCRIPT; }

ProcessOutcome runReportTool(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory)
{
    ChildProcess child(reportToolBinary(), arguments, workingDirectory);
    return child.wait();
}

ListAndRows shardableList(std::size_t benchHosts)
{
    struct Row {
        std::string listRow;
        std::string reportRow;
    };
    // Each pair covers one input form: quotes, a line break inside a field, surrounding spaces, a
    // URL reduced to its host, an empty name. The repeated host keeps a row of its own.
    std::vector<Row> rows = {
        {"\"n1.bench.ovelund.test\",first", "AS64600;n1.bench.ovelund.test"},
        {"n2.bench.ovelund.test,\"two\r\nlines\"", "AS64600;n2.bench.ovelund.test"},
        {"  v4.ovelund.test ,x", "AS64500;v4.ovelund.test"},
        {"\"https://n3.bench.ovelund.test:443/p?q\",y", "AS64600;n3.bench.ovelund.test"},
        {"missing.ovelund.test,z", "UNRESOLVED;missing.ovelund.test"},
        {"txt-empty.ovelund.test,\"a,b\"", "UNDEFINED;txt-empty.ovelund.test"},
        {"alias.ovelund.test,w", "ERROR;alias.ovelund.test"},
        {"Mixed.Bench.Ovelund.Test,v", "AS64600;Mixed.Bench.Ovelund.Test"},
        {"\"\",empty", "UNRESOLVED;"},
        {"n1.bench.ovelund.test,again", "AS64600;n1.bench.ovelund.test"},
    };
    for (std::size_t i = 0; i < benchHosts; ++i) {
        const std::string host = "h" + std::to_string(i) + ".bench.ovelund.test";
        rows.push_back({host + "," + std::to_string(i), "AS64600;" + host});
    }
    ListAndRows made;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows 0, 3, 6 and so on end in CRLF plus an empty line, the others in LF. The empty lines
        // add no expected row.
        made.list += rows[i].listRow + (i % 3 == 0 ? "\r\n\r\n" : "\n");
        made.rows.push_back(rows[i].reportRow);
    }
    return made;
}

std::vector<std::string> reportRows(const std::string& report)
{
    auto rows = splitLines(report);
    // Drops the heading line; an empty report has none to erase.
    if (!rows.empty()) rows.erase(rows.begin());
    return rows;
}

}  // namespace ovelund::testing
