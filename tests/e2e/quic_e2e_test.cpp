// Lookups over DNS over QUIC and DNS over HTTPS over HTTP/3 through the real
// binary, against a QUIC server that is not ours (support/quic_test_server)
// forwarding to the dnsdist test server: the answers as over the other
// transports, the connections a run shares, and the faults that become
// ERROR rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "session/connection_budget.h"
#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/list_run.h"
#include "support/loopback_responder.h"
#include "support/quic_test_server.h"
#include "support/run_checks.h"
#include "support/stamp_fields.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using testing::certificates;
using testing::DnsdistServer;
using testing::QuicBehaviour;
using testing::QuicMode;
using testing::QuicTestServer;

// GTEST_SKIP returns from the function it stands in, so this is a macro for use directly in a
// test's body; a helper function would end only itself and the test would go on. It expands to two
// statements, the last without its semicolon, so it cannot be the unbraced body of an `if`.
#define SKIP_WITHOUT_SERVERS()                                                                             \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist";      \
    if (auto missing = QuicTestServer::unavailable()) GTEST_SKIP() << *missing

using ToolRun = testing::ListRun;

// `options` replaces the default rather than adding to it, so a caller that wants another flag has
// to repeat the time limit, as in {"-t2", "+6"}. SSL_CERT_FILE points the tool at the tests' own
// CA; without it the handshake with a test certificate would fail.
ToolRun lookUp(const std::string& resolver, const std::string& list, std::vector<std::string> options = {"-t2"})
{
    options.push_back("@" + resolver);
    return testing::runOverList(std::move(options), list, {{"SSL_CERT_FILE", certificates().caFile.string()}});
}

// Plain host and port without a scheme. The port belongs to the running dnsdist, so that has to be
// started first and outlive the QUIC server that forwards to it.
std::string upstreamOf(const DnsdistServer& dnsdist) { return "127.0.0.1:" + std::to_string(dnsdist.port()); }

// Keeps just the logged line of the expected row and drops its report part. The callers look for
// it inside the whole of standard error, so a cause may also be just the beginning of the real
// text.
std::string errorLine(const std::string& host, const std::string& cause)
{
    return testing::failedLookup(host, cause).line;
}

struct Transport {
    std::string name;
    QuicMode mode;
    std::string scheme;  // as the causes name the server
};

// A test that loops over this table starts a new QUIC server for each entry and puts the name in
// its trace, so that a failure tells the transports apart.
const std::vector<Transport> transports = {{"DNS over QUIC", QuicMode::doq, "quic"},
                                           {"DNS over HTTP/3", QuicMode::h3, "h3"}};

// The address of the server by host name rather than by its IP address.
std::string byHostName(const QuicTestServer& server, QuicMode mode)
{
    const std::string port = std::to_string(server.port());
    return mode == QuicMode::doq ? "quic://localhost:" + port : "h3://localhost:" + port + "/dns-query";
}

// One dnsdist serves both transports, but each transport has its own QUIC server, so the requests
// checked at the end of a pass are those of that transport alone.
TEST(QuicTransports, LookUpTheEndToEndTableByAddressAndByHostName)
{
    SKIP_WITHOUT_SERVERS();
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    // Asked once and used twice: to have the server listen on IPv6 too, and to add the IPv6
    // address to the resolvers. A host without IPv6 loopback still runs the other two forms.
    const bool ipv6 = testing::LoopbackResponder::ipv6Available();
    for (const Transport& transport : transports) {
        SCOPED_TRACE(transport.name);
        QuicBehaviour behaviour;
        behaviour.ipv6 = ipv6;
        auto server = QuicTestServer::start(transport.mode, certificates().localhost, upstreamOf(*dnsdist), behaviour);
        ASSERT_TRUE(server) << server.error().text();
        std::vector<std::string> resolvers = {server->address(), byHostName(*server, transport.mode)};
        if (ipv6) resolvers.push_back(server->address("/dns-query", true));
        // The missing name is here to show that a negative answer stays UNRESOLVED over QUIC and
        // does not turn into an ERROR row.
        const std::vector<testing::ExpectedRow> rows = {
            testing::found("AS64500", "v4.ovelund.test"),
            testing::found("AS64502", "dual.ovelund.test", "https://dual.ovelund.test/page"),
            {"missing.ovelund.test", "Can't find IP for 'missing.ovelund.test' in DNS record",
             "UNRESOLVED;missing.ovelund.test"},
        };
        for (const std::string& resolver : resolvers) {
            SCOPED_TRACE(resolver);
            testing::TempDir dir;
            dir.write("list.csv", testing::listOf(rows));
            const auto outcome = testing::runOvelund({"-t2", "@" + resolver, "list.csv"}, dir.path(),
                                                     {{"SSL_CERT_FILE", certificates().caFile.string()}});
            EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(rows), testing::reportOf(rows)));
        }
        // Here +6 is about the addresses looked up, not the way to the resolver, which is still
        // reached at the address used first above. These queries are among the requests checked
        // below as well.
        const ToolRun overIpv6 = lookUp(server->address(), "v6.ovelund.test\n", {"-t2", "+6"});
        EXPECT_EQ(overIpv6.report, "ASN;Domain\nAS64501;v6.ovelund.test\n") << overIpv6.outcome.standardError;

        // Each query went with identifier 0; over HTTP/3 as a GET with the
        // accepted type and no user agent.
        const auto requests = server->requests();
        // With no requests recorded the loop below would pass without having checked anything.
        ASSERT_FALSE(requests.empty());
        for (const auto& request : requests) {
            // The identifier is the first two bytes of a DNS message. The size is asserted, not
            // just expected, because the next lines index those bytes.
            ASSERT_GE(request.query.size(), 2u);
            EXPECT_EQ(request.query[0], 0);
            EXPECT_EQ(request.query[1], 0);
            if (transport.mode != QuicMode::h3) continue;
            EXPECT_EQ(request.method, "GET");
            EXPECT_TRUE(request.target.starts_with("/dns-query?dns=")) << request.target;
            EXPECT_TRUE(std::ranges::count(request.headers, "accept: application/dns-message") == 1);
            // HTTP/3 sends field names in lower case, so this one spelling is enough.
            for (const std::string& header : request.headers) EXPECT_FALSE(header.starts_with("user-agent:"));
        }
    }
}

// The stamp is built inside the test because it holds the server's port, which is known only once
// the server has started. A row with its ASN proves the stamp's address was used and the handshake
// went through.
TEST(QuicTransports, ADnsOverQuicStampReachesTheServerAtItsAddress)
{
    SKIP_WITHOUT_SERVERS();
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    auto server = QuicTestServer::start(QuicMode::doq, certificates().localhost, upstreamOf(*dnsdist));
    ASSERT_TRUE(server) << server.error().text();
    using testing::lp;
    // No hashes (one empty hash field), the server's address, its name.
    const std::string stamp =
        "sdns://" + testing::stampPayload(0x04, testing::props(0) + lp("127.0.0.1:" + std::to_string(server->port())) +
                                                    testing::vlp({""}) + lp("localhost"));
    const ToolRun run = lookUp(stamp, "v4.ovelund.test\n");
    EXPECT_EQ(run.report, "ASN;Domain\nAS64500;v4.ovelund.test\n") << run.outcome.standardError;
}

// Every row of a run at once: rowCount distinct names, all answered.
std::vector<testing::ExpectedRow> manyRows(std::size_t count)
{
    std::vector<testing::ExpectedRow> rows;
    for (std::size_t n = 0; n < count; ++n) {
        // A count of 300 gives row0.bench.ovelund.test to row299.bench.ovelund.test.
        rows.push_back(testing::found("AS64600", "row" + std::to_string(n) + ".bench.ovelund.test"));
    }
    return rows;
}

::testing::AssertionResult everyRowAnswered(const std::string& resolver, std::size_t rows, const std::string& inFlight)
{
    // The same table makes the list and the expected log and report, so input and expectation
    // cannot drift apart. `inFlight` is the whole option, such as "-p100".
    const auto table = manyRows(rows);
    testing::TempDir dir;
    dir.write("list.csv", testing::listOf(table));
    const auto outcome = testing::runOvelund({"-t3", inFlight, "@" + resolver, "list.csv"}, dir.path(),
                                             {{"SSL_CERT_FILE", certificates().caFile.string()}});
    // Returned as an AssertionResult so that the caller's EXPECT_TRUE prints what differed, not
    // just "false".
    return testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(table), testing::reportOf(table));
}

TEST(QuicTransports, AThousandRowsShareAFewConnectionsAndWaitForStreamCredit)
{
    SKIP_WITHOUT_SERVERS();
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    for (const Transport& transport : transports) {
        SCOPED_TRACE(transport.name);
        {
            // Each of the two cases has a server of its own, so the handshakes counted are those
            // of a single run.
            auto server = QuicTestServer::start(transport.mode, certificates().localhost, upstreamOf(*dnsdist));
            ASSERT_TRUE(server) << server.error().text();
            EXPECT_TRUE(everyRowAnswered(server->address(), 1000, "-p100"));
            // 100 lookups at once spread over a few connections: those a run
            // starts with and any that a trial of the rate adds.
            EXPECT_GE(server->handshakes(), 1u);
            // The limit is the tool's own constant, so the test follows when that changes. One
            // connection per lookup would mean at least 1000 handshakes.
            EXPECT_LE(server->handshakes(), session::ConnectionBudget::bound);
        }
        {
            // Ten streams at a time: the other queries wait for credit.
            QuicBehaviour behaviour;
            behaviour.maxStreams = 10;
            auto server =
                QuicTestServer::start(transport.mode, certificates().localhost, upstreamOf(*dnsdist), behaviour);
            ASSERT_TRUE(server) << server.error().text();
            EXPECT_TRUE(everyRowAnswered(server->address(), 300, "-p100"));
            // A run that opened further connections instead of waiting for credit could answer
            // every row and still fail here.
            EXPECT_LE(server->handshakes(), session::ConnectionBudget::bound);
        }
    }
}

TEST(QuicTransports, AServerThatClosesEveryConnectionAfterTenQueriesLosesNoRow)
{
    SKIP_WITHOUT_SERVERS();
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    for (const Transport& transport : transports) {
        SCOPED_TRACE(transport.name);
        QuicBehaviour behaviour;
        // With 30 lookups in flight, a close can catch queries that still wait for their reply.
        // They have to be asked again on another connection, since a single ERROR row would fail
        // the comparison of the report.
        behaviour.closeAfter = 10;
        auto server = QuicTestServer::start(transport.mode, certificates().localhost, upstreamOf(*dnsdist), behaviour);
        ASSERT_TRUE(server) << server.error().text();
        EXPECT_TRUE(everyRowAnswered(server->address(), 200, "-p30"));
        // A row takes two queries, one for its address and one for its ASN: 200 rows make 400
        // queries, and at ten a connection that is 40 connections. Queries asked again only raise
        // the number.
        EXPECT_GE(server->handshakes(), 40u);
    }
}

TEST(QuicTransports, FaultsBecomeErrorRowsNamingTheirCause)
{
    SKIP_WITHOUT_SERVERS();
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    using Fault = QuicBehaviour::Fault;
    // `behaviour` names just the member that differs, the others keep their defaults. `identity`
    // is the certificate the server shows, which is how the cases with another name fail in the
    // handshake.
    struct Case {
        std::string what;
        QuicMode mode;
        QuicBehaviour behaviour;
        testing::CertificateAndKey identity;
        std::string cause;  // after "<scheme> 127.0.0.1:<port>: "
    };
    const auto& localhost = certificates().localhost;
    // Stops in mid-sentence on purpose: the log is searched for this text, so whatever follows it
    // is not compared.
    const std::string otherName =
        "handshake: certificate verification failed: the certificate is NOT trusted. The name in the certificate "
        "does not match the expected";
    // Some faults exist on one transport only: the length prefix belongs to DNS over QUIC, the
    // status to HTTP/3. Identifier 4660 is 0x1234. Code 0x178 is QUIC's base for TLS alerts,
    // 0x100, plus alert 120 (0x78), no_application_protocol; each server there offers the other
    // transport's protocol name to provoke it.
    const std::vector<Case> cases = {
        {"DoQ, never answering", QuicMode::doq, {.fault = Fault::silent}, localhost, "timed out"},
        {"HTTP/3, never answering", QuicMode::h3, {.fault = Fault::silent}, localhost, "timed out"},
        {"DoQ, resetting every stream", QuicMode::doq, {.fault = Fault::reset}, localhost,
         "stream reset by the server with DOQ_REQUEST_CANCELLED (0x3)"},
        {"HTTP/3, resetting every stream", QuicMode::h3, {.fault = Fault::reset}, localhost,
         "stream reset by the server with H3_REQUEST_REJECTED (0x10b)"},
        {"DoQ, another identifier", QuicMode::doq, {.fault = Fault::wrongId}, localhost,
         "reply identifier 4660 where 0 was sent"},
        {"HTTP/3, another identifier", QuicMode::h3, {.fault = Fault::wrongId}, localhost,
         "reply identifier 4660 where 0 was sent"},
        {"DoQ, a reply cut short", QuicMode::doq, {.fault = Fault::shortReply}, localhost,
         "reply shorter than its length prefix"},
        {"HTTP/3, status 503", QuicMode::h3, {.status = 503}, localhost, "HTTP status 503"},
        {"DoQ, a certificate for another name", QuicMode::doq, {}, certificates().otherName, otherName},
        {"HTTP/3, a certificate for another name", QuicMode::h3, {}, certificates().otherName, otherName},
        {"DoQ, a server that speaks another protocol", QuicMode::doq, {.alpn = "h3"}, localhost,
         "handshake: connection closed by the server with CRYPTO_ERROR no_application_protocol (0x178)"},
        {"HTTP/3, a server that speaks another protocol", QuicMode::h3, {.alpn = "doq"}, localhost,
         "handshake: connection closed by the server with CRYPTO_ERROR no_application_protocol (0x178)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = QuicTestServer::start(c.mode, c.identity, upstreamOf(*dnsdist), c.behaviour);
        ASSERT_TRUE(server) << server.error().text();
        // The limit of one second keeps the silent cases short. Two rows show that the fault
        // reaches each lookup and that the run goes on after the first.
        const ToolRun run = lookUp(server->address(), "v4.ovelund.test\nv6.ovelund.test\n", {"-t1"});
        // Failed lookups are results, not a failure of the run, so the exit status stays 0.
        EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\nERROR;v6.ovelund.test\n")
            << run.outcome.standardError;
        const std::string scheme = c.mode == QuicMode::doq ? "quic" : "h3";
        const std::string context = scheme + " 127.0.0.1:" + std::to_string(server->port()) + ": ";
        EXPECT_TRUE(run.outcome.standardError.contains(errorLine("v4.ovelund.test", context + c.cause)))
            << run.outcome.standardError;
    }
}

TEST(QuicTransports, NoServerListeningFailsEveryRowAtOnce)
{
    OVELUND_SKIP_UNDER_WINE("wine delivers no ICMP error to a UDP socket, so the refusal never comes; "
                            "the handshake's time limit is APortThatNeverAnswersTheHandshakeTimesOutWithinTheLimit");
    // Nothing listens on the discard port: the refusal comes back at once.
    for (const std::string resolver : {"quic://127.0.0.1:9", "h3://127.0.0.1:9/dns-query"}) {
        SCOPED_TRACE(resolver);
        const auto start = std::chrono::steady_clock::now();
        // The limit is set high so that the elapsed time can tell a refusal from a timeout: a run
        // that waited it out would take 5 s and fail the check below.
        const ToolRun run = lookUp(resolver, "v4.ovelund.test\n", {"-t5"});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\n");
        const std::string scheme = resolver.substr(0, resolver.find(':'));
        EXPECT_TRUE(run.outcome.standardError.contains(
            errorLine("v4.ovelund.test", scheme + " 127.0.0.1:9: handshake: connection refused")))
            << run.outcome.standardError;
        // Well within the time limit of 5 s.
        EXPECT_LT(elapsed, std::chrono::seconds(3));
    }
}

TEST(QuicTransports, APortThatNeverAnswersTheHandshakeTimesOutWithinTheLimit)
{
    // Takes every datagram, answers none.
    testing::LoopbackResponder silent(
        "127.0.0.1", [](const testing::ReceivedQuery&) { return std::vector<testing::ResponderAction>{}; });
    // The responder holds the port open, so no refusal comes back as it does from a port without a
    // listener, and only the time limit can end the lookup.
    const std::string port = std::to_string(silent.port());
    for (const std::string& scheme : {std::string("quic"), std::string("h3")}) {
        SCOPED_TRACE(scheme);
        const auto start = std::chrono::steady_clock::now();
        const ToolRun run = lookUp(scheme + "://127.0.0.1:" + port + "/dns-query", "v4.ovelund.test\n", {"-t1"});
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\n");
        // The handshake's limit and the query's are the same -t: either may
        // end it first.
        const std::string context = scheme + " 127.0.0.1:" + port + ": ";
        const std::string& log = run.outcome.standardError;
        // The newline in the cause pins the end of the line, so a longer message that merely
        // begins with "timed out" does not match.
        EXPECT_TRUE(log.contains(errorLine("v4.ovelund.test", context + "timed out\n")) ||
                    log.contains(errorLine("v4.ovelund.test", context + "handshake: timed out\n")))
            << log;
        // One second for the limit and the rest for starting the tool and ending the run; waiting
        // out the limit three times in a row would already be too long.
        EXPECT_LT(elapsed, std::chrono::seconds(3));
    }
}

}  // namespace
}  // namespace ovelund
