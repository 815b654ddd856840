// The tool over DNS over QUIC and HTTP/3 against the QUIC bench server of
// our own (bench/quic_bench_server.cpp), the server the QUIC benchmark
// measures against: every row of a run answered, on a few connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session/connection_budget.h"
#include "support/child_process.h"
#include "support/expected_rows.h"
#include "support/quic_bench_server.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::QuicBenchServer;

std::vector<testing::ExpectedRow> benchRows(std::size_t count)
{
    std::vector<testing::ExpectedRow> rows;
    for (std::size_t n = 1; n <= count; ++n) {
        rows.push_back(testing::found("AS64600", std::to_string(n) + ".bench.ovelund.test"));
    }
    return rows;
}

std::size_t linesOf(const std::string& text, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
        if (at == 0 || text[at - 1] == '\n') ++count;
    }
    return count;
}

TEST(QuicBenchServer, AnswersEveryRowOverDnsOverQuicAndHttp3)
{
    if (auto missing = QuicBenchServer::unavailable()) GTEST_SKIP() << *missing;
    auto server = QuicBenchServer::start(2);
    ASSERT_TRUE(server) << server.error().text();
    // 3,000 rows at 30 in flight: more queries on each of the few
    // connections than the streams the server allows at first, so that
    // the credit it gives back as streams close is needed.
    struct Case {
        std::string resolver;
        std::string inFlight;
        std::size_t rows;
    };
    const std::vector<Case> cases = {
        {(*server)->doqAddress(), "-p30", 3000},
        {(*server)->doqAddress(), "-p300", 400},
        {(*server)->h3Address(), "-p30", 3000},
        {(*server)->h3Address(), "-p300", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolver + " " + c.inFlight);
        const auto rows = benchRows(c.rows);
        testing::TempDir dir;
        dir.write("list.csv", testing::listOf(rows));
        const auto outcome = testing::runOvelund({"-t3", c.inFlight, "@" + c.resolver, "list.csv"}, dir.path(),
                                                 {{"SSL_CERT_FILE", (*server)->caFile()}});
        EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(rows), testing::reportOf(rows)));
    }
    // Each run on the connections it starts with and any a rate trial adds.
    const auto served = (*server)->stop();
    for (const std::string protocol : {"doq", "h3"}) {
        SCOPED_TRACE(protocol);
        const std::size_t connections = linesOf(served.standardError, "connection " + protocol);
        EXPECT_GE(connections, 2u) << served.standardError;
        EXPECT_LE(connections, 2 * session::ConnectionBudget::bound) << served.standardError;
    }
}

}  // namespace
}  // namespace ovelund
