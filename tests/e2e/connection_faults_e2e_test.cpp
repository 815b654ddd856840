// A query that makes the server end its connection, among the many that
// share the tool's few long-lived connections, through the real binary:
// only its own rows fail, with what its own connection gave, every other
// row gets its outcome, and the run ends within the time limits. Against
// test servers of our own over TCP (every reply sent twice, one query per
// connection, a name that closes its connection), and against dnsdist and
// unbound over TCP, DNS over TLS and DNS over HTTPS, which end the
// connection that brings drop.ovelund.test (unbound also answers some
// names a second late).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bench_zone_responder.h"
#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/faulty_stream_servers.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tested_binary.h"
#include "support/unbound_server.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::LoopbackResponder;
using testing::ResponderHandler;
using testing::UnboundServer;
using Row = testing::ExpectedRow;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"
#define SKIP_WITHOUT_UNBOUND() \
    if (!testing::findUnbound()) GTEST_SKIP() << "unbound is not installed: apt-get install unbound"

// The name whose query ends its connection, on every server here.
constexpr std::string_view culprit = "drop.ovelund.test";
// The time limit of each query (-t), unless a test needs more. Under wine,
// whose socket calls and TLS handshakes take many times longer, the fresh
// connections that set the culprit apart take longer too: the limit is a
// bound on time, not on what the rows get.
std::chrono::seconds timeLimit() { return testing::drivesWindowsUnderWine() ? 5s : 2s; }

// row0.<zone>, row1.<zone>, ...: AS64600 each, as every name below the
// bench zone.
std::vector<Row> benchRows(std::size_t count, std::string_view zone = "bench.ovelund.test")
{
    std::vector<Row> rows;
    for (std::size_t n = 0; n < count; ++n)
        rows.push_back(testing::found("AS64600", "row" + std::to_string(n) + "." + std::string(zone)));
    return rows;
}

// `extra` spread evenly among `rows`, none first: each comes while queries
// of other rows are under way.
std::vector<Row> spreadAmong(const std::vector<Row>& rows, const std::vector<Row>& extra)
{
    const std::size_t every = std::max<std::size_t>(1, rows.size() / (extra.size() + 1));
    std::vector<Row> mixed;
    auto next = extra.begin();
    for (std::size_t n = 0; n < rows.size(); ++n) {
        mixed.push_back(rows[n]);
        if (next != extra.end() && (n + 1) % every == 0) mixed.push_back(*next++);
    }
    mixed.insert(mixed.end(), next, extra.end());
    return mixed;
}

// `count` bench rows with `culprits` rows of the culprit among them, ERROR
// with a cause that starts with `causeStart`.
std::vector<Row> mixedList(std::size_t count, std::size_t culprits, const std::string& causeStart)
{
    return spreadAmong(benchRows(count),
                       std::vector<Row>(culprits, testing::failedLookup(std::string(culprit), causeStart)));
}

// Runs the tool against `resolver` over `rows`, `inFlight` lookups at once
// and each query within `timeout`, and checks that every row got its
// outcome (the culprit's rows theirs, their cause cut after `causeStart`)
// within what one row may take, its address query and its TXT query each
// within the limit: no row waits for the others.
void expectEveryRowItsOutcome(const std::string& resolver, std::size_t inFlight, std::chrono::seconds timeout,
                              const std::vector<Row>& rows, std::string_view causeStart = {})
{
    testing::TempDir dir;
    dir.write("list.csv", testing::listOf(rows));
    const auto start = std::chrono::steady_clock::now();
    auto outcome = testing::runOvelund(
        {"@" + resolver, "-t" + std::to_string(timeout.count()), "-p" + std::to_string(inFlight), "list.csv"},
        dir.path(), {{"SSL_CERT_FILE", testing::certificates().caFile.string()}});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The culprit's connection ends at once: its rows tell how, not that
    // their time ran out.
    const Row timedOut = testing::failedLookup(std::string(culprit), std::string(causeStart) + "timed out");
    EXPECT_FALSE(outcome.standardError.contains(timedOut.line)) << timedOut.line;
    outcome = testing::withCausesCut(std::move(outcome), culprit, causeStart);
    EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(rows), testing::reportOf(rows)));
    EXPECT_LT(elapsed, 2 * timeout);
}

TEST(ConnectionFaults, OurOwnTcpServersThatMuddleOrEndConnectionsLeaveEveryOtherRowRight)
{
    struct Case {
        std::string name;
        std::function<ResponderHandler(ResponderHandler answer)> server;
        std::size_t rows;
        std::size_t culprits;
        std::size_t inFlight;
    };
    const std::vector<Case> cases = {
        {"every reply sent twice", testing::sendingEveryReplyTwice, 60, 0, 30},
        // Each row's two queries take a second on connections of their own:
        // only connections opened side by side answer them in time.
        {"one query per connection, answered after half a second",
         [](ResponderHandler answer) { return testing::answeringOneQueryPerConnection(500ms, std::move(answer)); },
         4, 0, 4},
        {"the connection closed at the culprit's query",
         [](ResponderHandler answer) { return testing::closingAtName(culprit, std::move(answer)); }, 100, 4, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", c.server(testing::answeringAsTheBenchZone()));
        const std::string causeStart = "read tcp 127.0.0.1:" + std::to_string(responder.port()) + ": ";
        expectEveryRowItsOutcome(responder.address("tcp"), c.inFlight, timeLimit(),
                                 mixedList(c.rows, c.culprits, causeStart), causeStart);
    }
}

struct Listener {
    std::string name;
    std::string resolver;
    // How the culprit's row ends over it: the start of its cause.
    std::string causeStart;
};

// A few rows of the culprit among a couple of hundred others, over each
// listener, with fewer lookups at once than a connection carries and with
// as many.
void expectOnlyTheCulpritRowsFail(const std::vector<Listener>& listeners)
{
    for (const Listener& listener : listeners) {
        for (std::size_t inFlight : {std::size_t{30}, std::size_t{100}}) {
            SCOPED_TRACE(listener.name + ", -p" + std::to_string(inFlight));
            expectEveryRowItsOutcome(listener.resolver, inFlight, timeLimit(),
                                     mixedList(200, 5, listener.causeStart),
                                     listener.causeStart);
        }
    }
}

std::string readFrom(std::string_view scheme, std::uint16_t port)
{
    return "read " + std::string(scheme) + " 127.0.0.1:" + std::to_string(port) + ": ";
}

TEST(ConnectionFaults, DnsdistClosingTheConnectionOfTheDropNameFailsOnlyItsRows)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.tls = testing::certificates().localhost;
    options.https = testing::certificates().localhost;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    expectOnlyTheCulpritRowsFail({
        {"TCP", server->address("tcp"), readFrom("tcp", server->port())},
        {"DNS over TLS", server->tlsAddress(), readFrom("tls", server->tlsPort())},
        // Over HTTP/2 the query dropped is a request refused, on a
        // connection that goes on.
        {"DNS over HTTPS", server->httpsAddress(), "HTTP status 403"},
    });
}

TEST(ConnectionFaults, UnboundEndingTheConnectionOfTheDeniedNameFailsOnlyItsRows)
{
    SKIP_WITHOUT_UNBOUND();
    auto server = UnboundServer::start(testing::certificates().localhost);
    ASSERT_TRUE(server) << server.error().text();

    expectOnlyTheCulpritRowsFail({
        {"TCP", server->address("tcp"), readFrom("tcp", server->port())},
        {"DNS over TLS", server->tlsAddress(), readFrom("tls", server->tlsPort())},
        // The HTTP/2 connection ends under the streams on it, which libcurl
        // tells in more than one way.
        {"DNS over HTTPS", server->httpsAddress(), ""},
    });
}

TEST(ConnectionFaults, UnboundWithItsDefaultConnectionLimitsAnswersEveryRowWhileAFewTakeASecond)
{
    SKIP_WITHOUT_UNBOUND();
    auto server = UnboundServer::start(testing::certificates().localhost);
    ASSERT_TRUE(server) << server.error().text();

    const struct {
        std::string label;
        std::string resolver;
    } transports[] = {
        {"tcp", server->address("tcp")}, {"tls", server->tlsAddress()}, {"https", server->httpsAddress()}};
    for (const auto& transport : transports) {
        SCOPED_TRACE(transport.resolver);
        // Names of their own over each: unbound keeps the backend's answers.
        const auto rows = spreadAmong(benchRows(300), benchRows(6, transport.label + ".late.bench.ovelund.test"));
        // The late rows' address queries take a second of each row's limit.
        expectEveryRowItsOutcome(transport.resolver, 100, 3s, rows);
    }
}

}  // namespace
}  // namespace ovelund
