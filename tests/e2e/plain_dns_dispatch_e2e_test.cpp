// The dispatch of lookups through the real binary against the dnsdist test
// server: an interrupt while lookups are under way, and a list far larger
// than any number of threads the system gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_rules.h"
#include "support/dnsdist_server.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::ranToTheEnd;
using testing::TempDir;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

TEST(PlainDnsDispatch, AnInterruptDuringLookupsLetsTheStartedOnesFinish)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    TempDir dir;
    std::string list;
    for (int row = 0; row < 6; ++row) list += "slow.ovelund.test\n";
    dir.write("list.csv", list);

    ChildProcess tool(testing::ovelundBinary(), {"@" + server->address("udp"), "-p2", "-t5", "list.csv"}, dir.path());
    ASSERT_TRUE(tool.waitForStandardError("URLs in list: 6\n"));
    // The first two lookups are under way: each waits for its answer far
    // longer than this.
    std::this_thread::sleep_for(testing::slowAnswerDelay / 5);
    tool.sendSignal(SIGINT);
    // Taken in and ignored: it neither ends the process nor counts again.
    // Wine turns SIGINT into the console's Ctrl+C but lets SIGTERM end the
    // process at once, so there the second is another Ctrl+C.
    tool.sendSignal(testing::drivesWindowsUnderWine() ? SIGINT : SIGTERM);
    auto outcome = tool.wait();

    // Besides the two under way, at most one more lookup starts: one that
    // was about to start as the signal came.
    const std::string found = "AS64506  slow.ovelund.test";
    const auto logged = testing::splitLines(outcome.standardError);
    const auto started = static_cast<std::size_t>(std::count(logged.begin(), logged.end(), found));
    EXPECT_GE(started, 2u);
    EXPECT_LE(started, 3u);
    std::vector<std::string> lines(started, found);
    lines.push_back("Interrupt signal received, exiting...");
    std::vector<std::string> rows(started, "AS64506;slow.ovelund.test");
    rows.resize(6, "UNCHECKED;slow.ovelund.test");
    EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), lines, rows));
}

TEST(PlainDnsDispatch, AHundredThousandLookupsAtOnceAllFinish)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.udpListeners = 4;
    options.udpBufferBytes = 4 << 20;  // thousands of queries at once
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    constexpr int rows = 100000;
    TempDir dir;
    std::string list;
    for (int row = 0; row < rows; ++row) list += std::to_string(row) + ".bench.ovelund.test\n";
    dir.write("list.csv", list);

    ChildProcess tool(testing::ovelundBinary(), {"@" + server->address("udp"), "-p" + std::to_string(rows), "-t10", "list.csv"},
                      dir.path());
    auto outcome = tool.wait(280s);

    // So many queries at once can overflow the server's buffers on a busy
    // machine: a query it drops times out and its row is an ERROR, which is
    // the truth about that row. Every other row has its AS number.
    std::set<std::string> timedOut;
    std::vector<std::string> lines;
    for (const auto& line : testing::splitLines(outcome.standardError)) {
        if (!line.ends_with(": timed out")) continue;
        // "Can't finish DNS lookup for '<host>': ..." or "Can't find ASN for '<host>' with ...".
        const auto start = line.find("for '") + 5;
        timedOut.insert(line.substr(start, line.find('\'', start) - start));
        lines.push_back(line);
    }
    std::vector<std::string> reportRows;
    for (int row = 0; row < rows; ++row) {
        const std::string host = std::to_string(row) + ".bench.ovelund.test";
        if (timedOut.contains(host)) {
            reportRows.push_back("ERROR;" + host);
        } else {
            lines.push_back("AS64600  " + host);
            reportRows.push_back("AS64600;" + host);
        }
    }
    EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), lines, reportRows));
}

TEST(PlainDnsDispatch, MoreLookupsInFlightThanTheSoftLimitOnOpenFiles)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.udpListeners = 4;
    options.udpBufferBytes = 4 << 20;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    constexpr int rows = 3000;
    TempDir dir;
    std::string list;
    std::vector<std::string> lines;
    std::vector<std::string> reportRows;
    for (int row = 0; row < rows; ++row) {
        const std::string host = std::to_string(row) + ".bench.ovelund.test";
        list += host + "\n";
        lines.push_back("AS64600  " + host);
        reportRows.push_back("AS64600;" + host);
    }
    dir.write("list.csv", list);

    // A soft limit of 256 open files, far below the lookups in flight; the
    // hard limit stays above them.
    ChildProcess tool("/bin/sh",
                      {"-c", "ulimit -S -n 256 && exec \"$0\" \"$@\"", testing::ovelundBinary(),
                       "@" + server->address("udp"), "-p1000", "-t10", "list.csv"},
                      dir.path());
    auto outcome = tool.wait(120s);
    EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), lines, reportRows));
}

}  // namespace
}  // namespace ovelund
