// The companion command through its real binary, with the tool's real runs
// against the dnsdist test server: shards run one by one and merged read
// like one run over the whole list; a retry of the failed rows, put back
// into the report, reads like a run that went well.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/free_port.h"
#include "support/list_run.h"
#include "support/report_files.h"
#include "support/report_tool_run.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::reportHolds;
using testing::reportRows;
using testing::runOvelund;
using testing::runReportTool;
using testing::TempDir;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

// The report of one run of the tool over the list at `list`, made in a
// directory of its own; empty unless the run wrote exactly one.
std::string reportOfRun(const std::string& resolver, const fs::path& list, const fs::path& directory)
{
    fs::create_directories(directory);
    const auto outcome = runOvelund({"@" + resolver, "-t1", list.string()}, directory);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto reports = testing::reportFiles(directory);
    return reports.size() == 1 ? readFile(reports[0]) : std::string();
}

::testing::AssertionResult succeeded(const testing::ProcessOutcome& outcome)
{
    if (outcome.exitStatus == 0 && outcome.standardError.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit status " << outcome.exitStatus << ":\n" << outcome.standardError;
}

TEST(ReportTool, ShardsRunApartAndMergedReadLikeOneRun)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = server->address("udp");
    const auto list = testing::shardableList(20);

    const auto whole = testing::runOverList({"@" + resolver, "-t1"}, list.list);
    ASSERT_TRUE(reportHolds(whole.report, list.rows)) << whole.outcome.standardError;

    for (const std::string count : {"1", "3", "7"}) {
        TempDir dir;
        dir.write("list.csv", list.list);
        const auto split = runReportTool({"split", count, "list.csv", "shards"}, dir.path());
        ASSERT_TRUE(succeeded(split));
        const auto shards = testing::splitLines(split.standardOutput);
        ASSERT_EQ(shards.size(), std::stoul(count)) << split.standardOutput;

        std::vector<std::string> merge{"merge"};
        for (std::size_t i = 0; i < shards.size(); ++i) {
            const fs::path run = dir.path() / ("run-" + std::to_string(i));
            const std::string report = reportOfRun(resolver, dir.path() / shards[i], run);
            ASSERT_TRUE(report.starts_with("ASN;Domain\n")) << shards[i] << ": " << report;
            dir.write(run.filename().string() + ".csv", report);
            merge.push_back(run.filename().string() + ".csv");
        }
        const auto merged = runReportTool(merge, dir.path());
        ASSERT_TRUE(succeeded(merged));
        EXPECT_TRUE(reportHolds(merged.standardOutput, reportRows(whole.report))) << count << " shards";
        // Equal outcomes keep list order, in one run and across shards alike.
        EXPECT_EQ(merged.standardOutput, whole.report) << count << " shards";
    }
}

// A row's place in the report depends only on its outcome and its place in
// the list: rows added in the middle of a list leave the others' report
// rows in their order.
TEST(ReportTool, RowsAddedInTheMiddleOfAListLeaveTheOthersInTheirOrder)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = server->address("udp");
    const auto list = testing::shardableList(12);
    const auto lines = testing::splitLines(list.list);
    std::string grown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == lines.size() / 2) grown += "added1.bench.ovelund.test,a\nmissing.ovelund.test,b\nadded2.bench.ovelund.test,c\n";
        grown += lines[i] + "\n";
    }
    TempDir dir;
    dir.write("list.csv", list.list);
    dir.write("grown.csv", grown);
    const std::string before = reportOfRun(resolver, dir.path() / "list.csv", dir.path() / "before");
    ASSERT_TRUE(reportHolds(before, list.rows)) << before;
    const std::string after = reportOfRun(resolver, dir.path() / "grown.csv", dir.path() / "after");

    // The added rows left out; the added row that repeats a host of the
    // list comes after the list's own, which is earlier in the list.
    std::string kept;
    bool listsOwnSeen = false;
    for (const std::string& row : testing::splitLines(after)) {
        if (row.contains("added")) continue;
        if (row == "UNRESOLVED;missing.ovelund.test") {
            if (listsOwnSeen) continue;
            listsOwnSeen = true;
        }
        kept += row + "\n";
    }
    EXPECT_EQ(kept, before);
    EXPECT_EQ(testing::splitLines(after).size(), testing::splitLines(before).size() + 3) << after;
}

// Spreadsheet programs begin a UTF-8 list with a byte-order mark: the first
// row is looked up by its host, without the mark, in a run and in a split.
TEST(ReportTool, ListsThatBeginWithAByteOrderMarkReadAsWithout)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string list = "n1.bench.ovelund.test,1\nv4.ovelund.test,2\n";
    const auto plain = testing::runOverList({"@" + server->address("udp"), "-t1"}, list);
    ASSERT_TRUE(reportHolds(plain.report, {"AS64600;n1.bench.ovelund.test", "AS64500;v4.ovelund.test"}))
        << plain.outcome.standardError;
    const auto marked = testing::runOverList({"@" + server->address("udp"), "-t1"}, "\xef\xbb\xbf" + list);
    EXPECT_EQ(marked.report, plain.report) << marked.outcome.standardError;

    TempDir dir;
    dir.write("list.csv", "\xef\xbb\xbf" + list);
    const auto split = runReportTool({"split", "1", "list.csv", "shards"}, dir.path());
    ASSERT_TRUE(succeeded(split));
    EXPECT_EQ(readFile(dir.path() / "shards" / "shard-1.csv"), list);
}

TEST(ReportTool, MergeRefusesWhatIsNoReportAndWritesNothing)
{
    TempDir dir;
    dir.write("report.csv", "ASN;Domain\nAS64600;a.bench.ovelund.test\n");
    dir.write("list.csv", "a.bench.ovelund.test,1\n");
    dir.write("joined.csv", "ASN;Domain\nAS1;a\nASN;Domain\nAS2;b\n");
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"list.csv", "line 1 is \"a.bench.ovelund.test,1\", not the header \"ASN;Domain\""},
        {"joined.csv", "line 3 is a second header"},
        {"missing.csv", "open missing.csv: no such file or directory"},
    };
    for (const Case& c : cases) {
        const auto merged = runReportTool({"merge", "report.csv", c.file}, dir.path());
        EXPECT_EQ(merged.exitStatus, 1);
        EXPECT_EQ(merged.standardOutput, "");
        EXPECT_EQ(merged.standardError, "ERROR: can't read report '" + c.file + "': " + c.error + "\n");
    }
}

// A full disk leaves a report's last row without its line feed, and what is
// left of the row would read as a row of its own.
TEST(ReportTool, EveryCommandRefusesAReportCutShort)
{
    TempDir dir;
    dir.write("report.csv", "ASN;Domain\nERROR;delay.example\n");
    dir.write("cut.csv", "ASN;Domain\nAS64600;a.example\nUNDEFINED;delay");
    const std::vector<std::string> commands[] = {
        {"merge", "report.csv", "cut.csv"},
        {"retry", "cut.csv"},
        {"replace", "cut.csv", "report.csv"},
        {"replace", "report.csv", "cut.csv"},
    };
    for (const auto& command : commands) {
        const auto refused = runReportTool(command, dir.path());
        EXPECT_EQ(refused.exitStatus, 1) << command[0];
        EXPECT_EQ(refused.standardOutput, "") << command[0];
        EXPECT_EQ(refused.standardError,
                  "ERROR: can't read report 'cut.csv': line 3 ends without a line feed: the file was cut short\n")
            << command[0];
    }
}

TEST(ReportTool, RetriedRowsPutBackReadLikeARunThatWentWell)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = testing::DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = server->address("udp");
    const auto list = testing::shardableList(5);
    TempDir dir;
    dir.write("list.csv", list.list);
    const std::string good = reportOfRun(resolver, dir.path() / "list.csv", dir.path() / "good");
    ASSERT_TRUE(reportHolds(good, list.rows));

    // A resolver that is not there: every row ends in ERROR.
    auto nobody = testing::reserveFreePort(false);
    ASSERT_TRUE(nobody) << nobody.error().text();
    std::string failed = reportOfRun("udp://127.0.0.1:" + std::to_string(nobody->number()), dir.path() / "list.csv",
                                     dir.path() / "failed");
    const auto rows = reportRows(failed);
    ASSERT_EQ(rows.size(), list.rows.size()) << failed;
    // An interrupted run leaves its last rows UNCHECKED, which sort after ERROR.
    failed = "ASN;Domain\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(rows[i].starts_with("ERROR;")) << rows[i];
        failed += (i + 4 < rows.size() ? rows[i] : "UNCHECKED" + rows[i].substr(5)) + "\n";
    }
    dir.write("failed.csv", failed);

    const auto retry = runReportTool({"retry", "failed.csv"}, dir.path());
    ASSERT_TRUE(succeeded(retry));
    dir.write("retry.csv", retry.standardOutput);
    dir.write("retried.csv", reportOfRun(resolver, dir.path() / "retry.csv", dir.path() / "retried"));

    const auto replaced = runReportTool({"replace", "failed.csv", "retried.csv"}, dir.path());
    ASSERT_TRUE(succeeded(replaced));
    EXPECT_TRUE(reportHolds(replaced.standardOutput, list.rows));

    // Nothing is left to retry but the rows that fail whatever the resolver does.
    dir.write("replaced.csv", replaced.standardOutput);
    const auto again = runReportTool({"retry", "replaced.csv"}, dir.path());
    ASSERT_TRUE(succeeded(again));
    EXPECT_EQ(again.standardOutput, "alias.ovelund.test\n");

    // The same retried rows twice would add rows the report never had.
    const auto twice = runReportTool({"replace", "failed.csv", "retried.csv", "retried.csv"}, dir.path());
    EXPECT_EQ(twice.exitStatus, 1);
    EXPECT_EQ(twice.standardOutput, "");
    EXPECT_TRUE(twice.standardError.starts_with("ERROR: can't replace rows of 'failed.csv': no row of the host \""))
        << twice.standardError;
}

TEST(ReportTool, TellsItsUsageAndRefusesBadArgumentsInOneLine)
{
    TempDir dir;
    const auto help = runReportTool({"--help"}, dir.path());
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.standardError.starts_with("Usage: " + testing::shownProgramName("ovelund-report") +
                                               " COMMAND ARGUMENTS\n"))
        << help.standardError;

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"split", "x", "list.csv", "out"}, {"retry", "r.csv", "OK"}, {"merge"}}) {
        const auto refused = runReportTool(arguments, dir.path());
        EXPECT_EQ(refused.exitStatus, 1);
        EXPECT_TRUE(refused.standardError.starts_with("ERROR: ")) << refused.standardError;
        EXPECT_EQ(testing::splitLines(refused.standardError).size(), 1u) << refused.standardError;
    }
}

}  // namespace
}  // namespace ovelund
