// The folder the report goes to, checked through the real binary before the
// first query: a run that could not write its report ends at once, and a
// run that can leaves nothing but its report.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/bench_zone_responder.h"
#include "support/child_process.h"
#include "support/loopback_responder.h"
#include "support/read_only_folder.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

namespace fs = std::filesystem;

TEST(ReportDirectory, ARunThatCouldNotWriteItsReportEndsBeforeTheFirstQuery)
{
    OVELUND_SKIP_UNDER_WINE("the folder is read-only in a mount namespace of the program's own, but wine's "
                            "server, outside it, opens the program's files, so the folder stays writable");
    testing::LoopbackResponder responder("127.0.0.1", testing::answeringAsTheBenchZone());
    testing::TempDir dir;
    dir.write("list.csv", "a.bench.ovelund.test\nb.bench.ovelund.test\n");
    const testing::ReadOnlyFolder readOnly(dir.path());
    if (!readOnly.unavailable().empty()) GTEST_SKIP() << readOnly.unavailable();

    const auto words = readOnly.command(testing::ovelundBinary(), {"@" + responder.address("udp"), "-t2", "list.csv"});
    testing::ChildProcess run(words.front(), {words.begin() + 1, words.end()}, dir.path());
    const auto outcome = run.wait();

    EXPECT_EQ(outcome.exitStatus, 1) << outcome.standardError;
    const auto lines = testing::splitLines(outcome.standardError);
    ASSERT_GE(lines.size(), 2u) << outcome.standardError;
    EXPECT_EQ(lines[lines.size() - 2], "URLs in list: 2");
    // The reason depends on how the folder refuses: a read-only mount, or its mode.
    const std::string error = "ERROR: error creating file: create a report in " + dir.path().string() + ": ";
    EXPECT_TRUE(lines.back().starts_with(error)) << outcome.standardError;
    EXPECT_TRUE(responder.queries().empty());
    EXPECT_TRUE(testing::reportFiles(dir.path()).empty());
}

TEST(ReportDirectory, TheCheckLeavesNothingButTheReport)
{
    testing::LoopbackResponder responder("127.0.0.1", testing::answeringAsTheBenchZone());
    testing::TempDir dir;
    dir.write("list.csv", "a.bench.ovelund.test\n");
    const auto outcome = testing::runOvelund({"@" + responder.address("udp"), "-t2", "list.csv"}, dir.path());
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.standardError;

    const auto reports = testing::reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    std::set<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.insert(entry.path());
    EXPECT_EQ(files, (std::set<fs::path>{dir.path() / "list.csv", reports[0]}));
}

}  // namespace
}  // namespace ovelund
