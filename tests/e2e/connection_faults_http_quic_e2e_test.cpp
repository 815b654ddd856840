// One name among many rows whose query makes the server reset its stream or
// end the whole connection it shares with the others, through the real
// binary: over HTTP/2 against the HTTP/2 test server, over DNS over QUIC
// and DNS over HTTP/3 against the QUIC test server, both forwarding to the
// dnsdist test server. The rows of that name alone are ERROR; the queries
// that shared its connections are answered, within the time limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/http2_doh_server.h"
#include "support/quic_test_server.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using testing::certificates;
using testing::DnsdistServer;
using testing::Http2DohServer;
using testing::QuicMode;
using testing::QuicTestServer;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

// The name the servers fail on. The upstream answers it as every bench name
// (AS64600), so its rows can end ERROR through the fault alone.
const std::string culprit = "culprit.bench.ovelund.test";

constexpr std::size_t ordinaryRows = 150;
// The culprit's rows, each put before the ordinary row of its index: one
// early, two side by side, one late; in a URL once.
const std::vector<std::pair<std::size_t, std::string>> culpritRows = {
    {5, culprit}, {70, "https://" + culprit + "/page"}, {71, culprit}, {140, culprit}};

// Each query's limit. A culprit row fails within its query's limit while the
// other rows go on, so the whole run takes little more than that limit, not
// the limits of one window of rows after another.
const std::string queryLimit = "-t2";
constexpr auto runLimit = 5s;

// What libcurl says of a request whose connection went under it: GnuTLS's
// read error, an HTTP/2 stream left open, a connection that died.
const std::regex connectionLost("GnuTLS recv error|HTTP/2 stream|[Cc]onnection|[Ff]ailure when receiving");

std::string upstreamOf(const DnsdistServer& dnsdist) { return "127.0.0.1:" + std::to_string(dnsdist.port()); }

// Runs the tool over the ordinary rows with the culprit's mixed in,
// `inFlight` at a time, and checks that every culprit row ends ERROR with a
// cause `cause` finds something in (libcurl's or the QUIC stack's words,
// matched loosely), every other row with its AS number, within runLimit.
::testing::AssertionResult onlyTheCulpritFails(const std::string& resolver, const std::string& inFlight,
                                               const std::regex& cause)
{
    std::vector<testing::ExpectedRow> ordinary;
    std::string list;
    auto culpritRow = culpritRows.begin();
    for (std::size_t n = 0; n < ordinaryRows; ++n) {
        for (; culpritRow != culpritRows.end() && culpritRow->first == n; ++culpritRow)
            list += culpritRow->second + "\n";
        ordinary.push_back(testing::found("AS64600", "row" + std::to_string(n) + ".bench.ovelund.test"));
        list += ordinary.back().listRow + "\n";
    }
    testing::TempDir dir;
    dir.write("list.csv", list);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = testing::runOvelund({queryLimit, inFlight, "@" + resolver, "list.csv"}, dir.path(),
                                             {{"SSL_CERT_FILE", certificates().caFile.string()}});
    const auto elapsed = std::chrono::steady_clock::now() - started;

    // The culprit's lines as they came, when their causes match; those of
    // other causes are left for ranToTheEnd to show.
    auto lines = testing::linesOf(ordinary);
    auto report = testing::reportOf(ordinary);
    const auto failed = testing::failedLookup(culprit, "");
    for (const std::string& line : testing::splitLines(outcome.standardError)) {
        if (line.starts_with(failed.line) && std::regex_search(line.substr(failed.line.size()), cause))
            lines.push_back(line);
    }
    report.insert(report.end(), culpritRows.size(), failed.reportRow);
    if (auto ran = testing::ranToTheEnd(outcome, dir.path(), lines, report); !ran) return ran;
    if (elapsed > runLimit) {
        return ::testing::AssertionFailure()
               << "the run took " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    }
    return ::testing::AssertionSuccess();
}

const std::vector<std::string> inFlightCounts = {"-p30", "-p100"};

TEST(MultiplexedFaults, OverHttp2OnlyTheRowsOfTheNameWhoseStreamOrConnectionTheServerEndsAreErrors)
{
    SKIP_WITHOUT_DNSDIST();
    if (auto missing = Http2DohServer::unavailable()) GTEST_SKIP() << *missing;
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    struct Case {
        std::string what;
        testing::Http2Behaviour behaviour;
        std::regex cause;
    };
    const std::vector<Case> cases = {
        {"its stream reset", {.resetOn = culprit},
         std::regex("^HTTP/2 stream [0-9]+ was not closed cleanly: INTERNAL_ERROR")},
        {"GOAWAY, then the connection closed", {.goawayOn = culprit}, connectionLost},
        {"the connection closed without a word", {.closeOn = culprit}, connectionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = Http2DohServer::start(certificates().localhost, upstreamOf(*dnsdist), c.behaviour);
        ASSERT_TRUE(server) << server.error().text();
        for (const std::string& inFlight : inFlightCounts) {
            SCOPED_TRACE(inFlight);
            EXPECT_TRUE(onlyTheCulpritFails(server->address(), inFlight, c.cause));
        }
    }
}

TEST(MultiplexedFaults, OverQuicOnlyTheRowsOfTheNameWhoseConnectionTheServerClosesAreErrors)
{
    SKIP_WITHOUT_DNSDIST();
    if (auto missing = QuicTestServer::unavailable()) GTEST_SKIP() << *missing;
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    struct Case {
        std::string what;
        QuicMode mode;
        std::uint64_t closeCode;
        std::regex cause;
    };
    const std::vector<Case> cases = {
        {"DNS over QUIC", QuicMode::doq, testing::doqInternalError,
         std::regex(": connection closed by the server with DOQ_INTERNAL_ERROR \\(0x1\\)$")},
        {"DNS over HTTP/3", QuicMode::h3, testing::h3InternalError,
         std::regex(": connection closed by the server with H3_INTERNAL_ERROR \\(0x102\\)$")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = QuicTestServer::start(c.mode, certificates().localhost, upstreamOf(*dnsdist),
                                            {.closeOn = culprit, .closeCode = c.closeCode});
        ASSERT_TRUE(server) << server.error().text();
        for (const std::string& inFlight : inFlightCounts) {
            SCOPED_TRACE(inFlight);
            EXPECT_TRUE(onlyTheCulpritFails(server->address(), inFlight, c.cause));
        }
    }
}

}  // namespace
}  // namespace ovelund
