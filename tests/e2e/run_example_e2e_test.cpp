// scripts/run-example.sh for real, with the built tool: a resolver that
// cannot be reached is said so, with the offline run named; with --local
// the local resolver answers the example list with its made-up AS numbers
// over plain DNS and DNS over TLS, and whichever way the script ends (done,
// a run of the tool that fails, a termination signal) no resolver is left
// running and its work directory is gone.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> exampleRows = {"AS64496;example.com", "AS64500;www.wikipedia.org",
                                              "AS64511;debian.org", "AS65536;www.gnu.org", "AS65551;kernel.org"};

// The processes whose environment names `text` (the script hands its work
// directory to the resolver through the environment).
std::vector<std::string> processesWhoseEnvironmentHolds(const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string variables{std::istreambuf_iterator<char>(environ), {}};
        if (variables.find(text) != std::string::npos) found.push_back(entry.path().filename().string());
    }
    return found;
}

struct ExampleCase {
    std::string name;
    std::vector<std::string> toolArguments;
    bool terminated;  // SIGTERM once the resolver answers
    std::optional<int> exitStatus;  // unset: either way
    std::size_t reports;
};

TEST(RunExample, AResolverThatCannotBeReachedIsSaidSoWithTheOfflineRunNamed)
{
    testing::TempDir dir;
    // Nothing listens on port 1: every query is refused at once.
    testing::ChildProcess script("/bin/bash",
                                 {OVELUND_RUN_EXAMPLE_SCRIPT, "--tool", testing::ovelundBinary(), "@udp://127.0.0.1:1"},
                                 dir.path());
    const auto outcome = script.wait(60s);

    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    const auto reports = testing::reportFiles(dir.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(outcome.standardOutput.find("Report: " + reports[0].string()), std::string::npos);
    EXPECT_NE(outcome.standardOutput.find("could not be reached"), std::string::npos) << outcome.standardOutput;
    EXPECT_NE(outcome.standardOutput.find("bash scripts/run-example.sh --local"), std::string::npos);
}

TEST(RunExample, LocalShowsTheMadeUpAsNumbersAndLeavesNoResolverBehind)
{
    for (const char* program : {"dnsdist", "openssl"}) {
        if (!testing::findOnPath(program)) GTEST_SKIP() << program << " is not installed: apt-get install " << program;
    }
    const std::vector<ExampleCase> cases = {
        {"done", {}, false, 0, 2},
        {"the tool fails", {"-tabc"}, false, 1, 0},
        {"terminated", {}, true, std::nullopt, 0},
    };
    for (const ExampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path temporary = dir.path() / "tmp";
        fs::create_directories(temporary);
        std::vector<std::string> arguments = {OVELUND_RUN_EXAMPLE_SCRIPT, "--local", "--tool", testing::ovelundBinary()};
        arguments.insert(arguments.end(), c.toolArguments.begin(), c.toolArguments.end());
        testing::ChildProcess script("/bin/bash", arguments, dir.path(), {{"TMPDIR", temporary.string()}});
        if (c.terminated) {
            ASSERT_TRUE(script.waitForStandardOutput("answers on"));
            script.sendSignal(SIGTERM);
        }
        const auto outcome = script.wait(60s);

        if (c.exitStatus) {
            EXPECT_EQ(outcome.exitStatus, *c.exitStatus) << outcome.standardError;
        }
        if (!c.terminated) {
            const auto reports = testing::reportFiles(dir.path());
            ASSERT_EQ(reports.size(), c.reports) << outcome.standardOutput << outcome.standardError;
            for (const fs::path& report : reports) {
                EXPECT_TRUE(testing::reportHolds(testing::readFile(report), exampleRows));
                EXPECT_NE(outcome.standardOutput.find("Report: " + report.string()), std::string::npos);
            }
        }
        EXPECT_TRUE(fs::is_empty(temporary));
        EXPECT_EQ(processesWhoseEnvironmentHolds("EXAMPLE_CERTIFICATE=" + temporary.string()),
                  std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace ovelund
