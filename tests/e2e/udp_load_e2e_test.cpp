// Many lookups at once over UDP against the dnsdist test server with a
// single listener and the system's default buffer, which overflows when
// thousands of queries arrive at once: queries it drops go again, and the
// queries out at once shrink to what it keeps up with, so every row is
// answered.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

TEST(UdpLoad, EveryRowIsAnsweredByABusyServerWithOneListener)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = testing::DnsdistServer::start();  // one UDP listener, the default buffer
    ASSERT_TRUE(server) << server.error().text();

    constexpr int rows = 2000;
    testing::TempDir dir;
    std::vector<testing::ExpectedRow> expected;
    for (int row = 0; row < rows; ++row) expected.push_back(testing::found("AS64600", std::to_string(row) + ".bench.ovelund.test"));
    dir.write("list.csv", testing::listOf(expected));

    for (const std::string inFlight : {"-p1000", "-p4096", "-p100000"}) {
        SCOPED_TRACE(inFlight);
        const auto start = std::chrono::steady_clock::now();
        testing::ChildProcess tool(testing::ovelundBinary(), {"@" + server->address("udp"), inFlight, "-t5", "list.csv"},
                                   dir.path());
        auto outcome = tool.wait(120s);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(expected), testing::reportOf(expected)));
        for (const auto& report : testing::reportFiles(dir.path())) std::filesystem::remove(report);
    }
}

}  // namespace
}  // namespace ovelund
