// DNS over HTTPS through the session one loop runs in the test thread:
// against dnsdist over HTTP/2, against the HTTP/1.1 test server and the
// HTTP/2 test server (both forward the queries to a responder in the test
// process), and against listeners that never answer. What a request
// carries, which replies are answers, how many connections the queries
// share, the certificate check, time limits, the resends after a lost
// connection, and the end of the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "base/base64url.h"
#include "dns/query.h"
#include "dns/server_address.h"
#include "net/deadline.h"
#include "net/host_lookup.h"
#include "net/loop.h"
#include "session/connection_budget.h"
#include "session/https/https_session.h"
#include "support/dns_reply.h"
#include "support/dnsdist_server.h"
#include "support/free_port.h"
#include "support/http1_doh_server.h"
#include "support/http2_doh_server.h"
#include "support/loopback_responder.h"
#include "support/session_exchange.h"
#include "support/session_questions.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"

namespace ovelund::session {
namespace {

using dns::Bytes;
using dns::RecordType;
using ovelund::testing::aRecord;
using ovelund::testing::Http1DohServer;
using ovelund::testing::Http2Behaviour;
using ovelund::testing::Http2DohServer;
using ovelund::testing::LoopbackResponder;
using ovelund::testing::ReceivedQuery;
using ovelund::testing::RecordedRequest;
using ovelund::testing::replyTo;
using ovelund::testing::ResponderAction;
using ovelund::testing::secondCaRoots;
using ovelund::testing::testRoots;
using Actions = std::vector<ResponderAction>;
using ovelund::testing::certificates;
using ovelund::testing::distinctQuestions;
using ovelund::testing::expectAllAnswered;
using ovelund::testing::limitsOf;
using ovelund::testing::queryWithIdentifierZero;
using Replies = std::vector<Result<dns::Message>>;
using namespace std::chrono_literals;

#define SKIP_WITHOUT(program) \
    if (!ovelund::testing::findOnPath(program)) GTEST_SKIP() << program " is not installed"

#define SKIP_WITHOUT_HTTP2_SERVER()                                             \
    if (auto missing = Http2DohServer::unavailable()) GTEST_SKIP() << *missing

const Question hostQuestion{"host.example", RecordType::A};

const Limits defaultLimits = limitsOf(10s, 2);

Actions answerWithAddress(const ReceivedQuery& query)
{
    return {ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
}

bool hasHeader(const RecordedRequest& request, std::string_view name)
{
    const std::string start = asciiLower(name) + ":";
    return std::ranges::any_of(request.headers,
                               [&start](const std::string& header) { return asciiLower(header).starts_with(start); });
}

std::string upstreamOf(const LoopbackResponder& responder) { return "127.0.0.1:" + std::to_string(responder.port()); }

// The client sockets on this machine connected to `port` on loopback, in
// any state but listening: those still open and those closed a moment ago.
// The local ends of the TCP connections to the port in any state but
// listening: a connection closed meanwhile (TIME_WAIT) is still there, so
// short-lived connections count too.
std::set<std::string> connectionsTo(std::uint16_t port)
{
    std::set<std::string> locals;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line);  // the column names
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = remote.rfind(':');
            if (colon == std::string::npos || state == "0A") continue;
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) locals.insert(local);
        }
    }
    return locals;
}

// The connections to the port that `before` did not hold: new ones, however
// the earlier ones have ended meanwhile.
std::size_t newConnections(const std::set<std::string>& before, std::uint16_t port)
{
    std::size_t count = 0;
    for (const std::string& local : connectionsTo(port)) if (!before.contains(local)) ++count;
    return count;
}

// An HTTPS session on a loop of its own. The host of the address is looked
// up here, as the upstream does for the run, unless `endpoints` are given.
class SessionUnderTest {
public:
    explicit SessionUnderTest(const std::string& address, const Limits& limits = defaultLimits,
                              const tls::TrustedRoots& roots = testRoots(),
                              std::optional<std::vector<net::Endpoint>> endpoints = std::nullopt)
    {
        auto server = dns::parseServerAddress(address);
        EXPECT_TRUE(server) << server.error().text();
        if (!server) return;
        if (!endpoints) endpoints = endpointsOf(*server);
        session_ = std::make_unique<HttpsSession>(loop_, *server, std::move(*endpoints), limits, roots);
    }

    // Asks every question at once and runs the loop until each is answered.
    Replies ask(const std::vector<Question>& questions) { return testing::askAll(loop_, *session_, questions); }

    Result<dns::Message> askOne(const Question& question = hostQuestion) { return std::move(ask({question}).front()); }

    net::Loop& loop() { return loop_; }
    HttpsSession& session() { return *session_; }
    void end() { session_.reset(); }

private:
    static std::vector<net::Endpoint> endpointsOf(const dns::ServerAddress& server)
    {
        if (server.literal) return {net::Endpoint{*server.literal, server.port}};
        auto found = net::lookupHost(server.host, net::Deadline::after(std::chrono::nanoseconds(5s).count()));
        EXPECT_TRUE(found) << found.error().text();
        std::vector<net::Endpoint> endpoints;
        if (found) {
            for (const IpAddress& address : *found) endpoints.push_back(net::Endpoint{address, server.port});
        }
        return endpoints;
    }

    net::Loop loop_;
    std::unique_ptr<HttpsSession> session_;
};


Result<ovelund::testing::DnsdistServer> dnsdistOverHttps(bool ipv6 = false)
{
    ovelund::testing::DnsdistOptions options;
    options.https = certificates().localhost;
    options.ipv6 = ipv6;
    return ovelund::testing::DnsdistServer::start(options);
}

TEST(HttpsSessionOverHttp2, ManyQueriesAtOnceShareAtMostTheConnectionsAllowed)
{
    SKIP_WITHOUT("dnsdist");
    auto dnsdist = dnsdistOverHttps();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    struct Case {
        std::size_t connections;
        std::size_t streams;
    };
    for (const Case c : {Case{1, 100}, Case{3, 100}, Case{2, 10}}) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections of " + std::to_string(c.streams) + " streams");
        const std::set<std::string> before = connectionsTo(dnsdist->httpsPort());
        SessionUnderTest run(dnsdist->httpsAddress(), limitsOf(10s, c.connections, c.streams));
        const Replies replies = run.ask(distinctQuestions(200, "bench.ovelund.test"));
        expectAllAnswered(replies);
        ASSERT_TRUE(replies[7]);
        ASSERT_EQ(replies[7]->answers.size(), 1u);
        EXPECT_EQ(replies[7]->answers[0].data, (Bytes{192, 0, 2, 100}));
        // Counted while the session still holds its connections.
        const std::size_t used = newConnections(before, dnsdist->httpsPort());
        EXPECT_GE(used, 1u);
        EXPECT_LE(used, c.connections);
    }
}

TEST(HttpsSessionOverHttp2, ReachesTheServerByIpv6LiteralAndByHostName)
{
    SKIP_WITHOUT("dnsdist");
    const bool ipv6 = LoopbackResponder::ipv6Available();
    auto dnsdist = dnsdistOverHttps(ipv6);
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    std::vector<std::string> addresses{"https://localhost:" + std::to_string(dnsdist->httpsPort()) + "/dns-query"};
    if (ipv6) addresses.push_back(dnsdist->httpsAddress(true));
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        SessionUnderTest run(address);
        const auto reply = run.askOne({"dual.ovelund.test", RecordType::AAAA});
        ASSERT_TRUE(reply) << reply.error().text();
        ASSERT_EQ(reply->answers.size(), 1u);
        EXPECT_EQ(reply->answers[0].data, (Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    }
}

// The test CA's certificate for localhost, 127.0.0.1 and ::1 on the
// HTTP/1.1 server, which answers every query with 192.0.2.1.
class HttpsSessionOverHttp1 : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT("python3");
        auto server = Http1DohServer::start(certificates().localhost, upstreamOf(responder_));
        ASSERT_TRUE(server) << server.error().text();
        server_.emplace(std::move(*server));
    }

    LoopbackResponder responder_{"127.0.0.1", answerWithAddress};
    std::optional<Http1DohServer> server_;
};

TEST_F(HttpsSessionOverHttp1, SendsAGetWithTheQueryUnderDnsAndTakesTheReply)
{
    SessionUnderTest run(server_->address());
    const auto reply = run.askOne();
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0].data, (Bytes{192, 0, 2, 1}));

    const Bytes query = queryWithIdentifierZero(hostQuestion);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    // The only ALPN protocol that this server offers.
    EXPECT_EQ(request.alpn, "http/1.1");
    EXPECT_EQ(request.requestLine, "GET /dns-query?dns=" + encodeBase64Url(query) + " HTTP/1.1");
    EXPECT_EQ(request.query, query);
    EXPECT_NE(std::ranges::find(request.headers, "Accept: application/dns-message"), request.headers.end());
    EXPECT_FALSE(hasHeader(request, "User-Agent"));
    EXPECT_FALSE(hasHeader(request, "Authorization"));
    ASSERT_EQ(responder_.queries().size(), 1u);
    EXPECT_EQ(responder_.queries()[0].message, query);
}

TEST_F(HttpsSessionOverHttp1, KeepsItsConnectionsAliveAndAtMostTheNumberAllowed)
{
    for (const std::size_t connections : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(connections) + " connections");
        const std::size_t before = server_->connections();
        const std::size_t requestsBefore = server_->requests().size();
        SessionUnderTest run(server_->address(), limitsOf(10s, connections));
        expectAllAnswered(run.ask(distinctQuestions(50)));
        const std::size_t used = server_->connections() - before;
        EXPECT_GE(used, 1u);
        EXPECT_LE(used, connections);
        EXPECT_EQ(server_->requests().size() - requestsBefore, 50u);
    }
}

TEST_F(HttpsSessionOverHttp1, TheAddressGivesThePathTheUserAndTheHost)
{
    const std::string port = std::to_string(server_->port());
    const std::string dns = "?dns=" + encodeBase64Url(queryWithIdentifierZero(hostQuestion));
    struct Case {
        std::string address;
        std::string requestLine;
        std::vector<std::string> headers;  // among those sent
    };
    const std::vector<Case> cases = {
        {"https://127.0.0.1:" + port, "GET /" + dns + " HTTP/1.1", {"Host: 127.0.0.1:" + port}},
        {"https://localhost:" + port + "/a/../b%20c/", "GET /a/../b%20c/" + dns + " HTTP/1.1",
         {"Host: localhost:" + port}},
        // The address's own query string gives way to the message's.
        {"https://127.0.0.1:" + port + "/dns-query?x=1", "GET /dns-query" + dns + " HTTP/1.1", {}},
        {"https://ann:s3cret@127.0.0.1:" + port + "/dns-query", "GET /dns-query" + dns + " HTTP/1.1",
         {"Authorization: Basic YW5uOnMzY3JldA=="}},  // "ann:s3cret"
        {"https://ann@127.0.0.1:" + port + "/dns-query", "GET /dns-query" + dns + " HTTP/1.1",
         {"Authorization: Basic YW5uOg=="}},  // "ann:"
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.address);
        SessionUnderTest run(c.address);
        const auto reply = run.askOne();
        ASSERT_TRUE(reply) << reply.error().text();
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i].requestLine, c.requestLine);
        for (const std::string& header : c.headers) {
            EXPECT_NE(std::ranges::find(requests[i].headers, header), requests[i].headers.end()) << header;
        }
    }
}

TEST_F(HttpsSessionOverHttp1, OnlyStatus200WithAReplyOfIdentifierZeroIsAnAnswer)
{
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/status/404", "HTTP status 404"},
        {"/status/500", "HTTP status 500"},
        {"/status/204", "HTTP status 204"},
        // A redirection is not followed.
        {"/status/301", "HTTP status 301"},
        {"/status/307", "HTTP status 307"},
        {"/oversized", "reply larger than 65535 bytes"},
        {"/wrong-identifier", "reply identifier 4660 where 0 was sent"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        // Twice on one session: the second request goes on whatever
        // connection the first one left.
        SessionUnderTest run(server_->address(cases[i].path), limitsOf(10s, 1));
        const Replies replies = run.ask({hostQuestion, hostQuestion});
        for (const auto& reply : replies) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().text(), cases[i].error);
        }
        EXPECT_EQ(server_->requests().size(), 2 * (i + 1));
    }
}

TEST_F(HttpsSessionOverHttp1, ATimeLimitOfZeroOrBelowFailsAtOnceAndSendsNothing)
{
    const std::string port = std::to_string(server_->port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        for (const auto timeout : {0ns, -1ns}) {
            SCOPED_TRACE(host + " " + std::to_string(timeout.count()));
            SessionUnderTest run("https://" + host + ":" + port + "/dns-query", limitsOf(timeout, 2), testRoots(),
                                 std::vector<net::Endpoint>{});
            bool answered = false;
            run.session().query(hostQuestion, [&](Result<dns::Message> reply) {
                answered = true;
                ASSERT_FALSE(reply);
                EXPECT_EQ(reply.error().text(), "timed out");
            });
            EXPECT_FALSE(answered) << "answered from within query()";
            ASSERT_TRUE(run.loop().run());
            EXPECT_TRUE(answered);
        }
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsSessionOverHttp1, AQuestionThatMakesNoQueryFailsWithWhyAndSendsNothing)
{
    const std::string tooLong(64, 'a');
    const auto expected = dns::questionFor(tooLong + ".example", RecordType::A);
    ASSERT_FALSE(expected);
    SessionUnderTest run(server_->address());
    const Replies replies = run.ask({{tooLong + ".example", RecordType::A}, hostQuestion});
    ASSERT_FALSE(replies[0]);
    EXPECT_EQ(replies[0].error().text(), expected.error().text());
    EXPECT_TRUE(replies[1]) << replies[1].error().text();
    EXPECT_EQ(server_->requests().size(), 1u);
}

// Each query is bounded from query() on: a query waiting for the one
// connection allowed times out as well as one that was sent.
TEST(HttpsSessionTimeLimit, CountsTheWaitForARoomOnAConnection)
{
    SKIP_WITHOUT("python3");
    LoopbackResponder slow("127.0.0.1", [](const ReceivedQuery& query) {
        return Actions{ResponderAction::delay(400ms), answerWithAddress(query).front()};
    });
    auto server = Http1DohServer::start(certificates().localhost, upstreamOf(slow));
    ASSERT_TRUE(server) << server.error().text();

    SessionUnderTest run(server->address(), limitsOf(600ms, 1));
    const auto start = std::chrono::steady_clock::now();
    const Replies replies = run.ask(distinctQuestions(3));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(replies[0]) << replies[0].error().text();
    for (std::size_t i = 1; i < replies.size(); ++i) {
        ASSERT_FALSE(replies[i]);
        EXPECT_EQ(replies[i].error().text(), "timed out");
    }
    EXPECT_GE(elapsed, 600ms);
    EXPECT_LT(elapsed, 1500ms);
}

TEST(HttpsSessionTimeLimit, AListenerThatNeverAnswersTimesOutWithinTheLimit)
{
    // It takes the connections and reads, but never writes a byte back.
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    SessionUnderTest run("https://127.0.0.1:" + std::to_string(silent.port()) + "/dns-query", limitsOf(300ms, 2));
    const auto start = std::chrono::steady_clock::now();
    const Replies replies = run.ask(distinctQuestions(5));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (const auto& reply : replies) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), "timed out");
    }
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);
}

TEST(HttpsSessionConnection, AServerThatRefusesTheConnectionFailsTheQueries)
{
    auto port = ovelund::testing::reserveFreePort(false);
    ASSERT_TRUE(port) << port.error().text();
    const std::string portText = std::to_string(port->number());
    SessionUnderTest run("https://127.0.0.1:" + portText + "/dns-query");
    for (const auto& reply : run.ask(distinctQuestions(3))) {
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().text().contains("127.0.0.1 port " + portText)) << reply.error().text();
    }
}

// The host's addresses come from the session, never from a lookup of
// libcurl's own: this name has none anywhere.
TEST(HttpsSessionConnection, AHostNameIsReachedAtTheAddressesGiven)
{
    SKIP_WITHOUT("python3");
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    auto server = Http1DohServer::start(certificates().otherName, upstreamOf(responder));
    ASSERT_TRUE(server) << server.error().text();
    auto loopback = parseIpAddress("127.0.0.1");
    ASSERT_TRUE(loopback);
    SessionUnderTest run("https://other.invalid:" + std::to_string(server->port()) + "/dns-query", defaultLimits,
                         testRoots(), std::vector<net::Endpoint>{{*loopback, server->port()}});
    const auto reply = run.askOne();
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_TRUE(hasHeader(server->requests()[0], "Host"));
}

// The chain is checked after the handshake and before each request goes: a
// server whose certificate does not pass is sent no request at all.
TEST(HttpsSessionCertificates, TheCertificateMustLeadToTheRootsGivenAndNameTheHost)
{
    SKIP_WITHOUT("python3");
    const auto& made = certificates();
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    struct Case {
        std::string what;
        ovelund::testing::CertificateAndKey identity;
        std::string host;
        const tls::TrustedRoots& roots;
        std::string error;  // empty for an answer
    };
    const std::string wrongName = "certificate verification failed: the certificate is NOT trusted. "
                                  "The name in the certificate does not match the expected";
    const std::string unknownIssuer = "certificate verification failed: the certificate is NOT trusted. "
                                      "The certificate issuer is unknown";
    const std::vector<Case> cases = {
        {"by name", made.localhost, "localhost", testRoots(), ""},
        {"by IP address", made.localhost, "127.0.0.1", testRoots(), ""},
        {"from the only CA trusted", made.untrusted, "127.0.0.1", secondCaRoots(), ""},
        {"for another name", made.otherName, "127.0.0.1", testRoots(), wrongName},
        {"for another name, asked by name", made.otherName, "localhost", testRoots(), wrongName},
        {"from a CA that is not trusted", made.untrusted, "127.0.0.1", testRoots(), unknownIssuer},
        {"for TLS clients only", made.clientOnly, "localhost", testRoots(),
         "certificate verification failed: the certificate is NOT trusted. "
         "The certificate chain does not match the intended purpose"},
        {"from the CA that is not trusted here", made.localhost, "localhost", secondCaRoots(), unknownIssuer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = Http1DohServer::start(c.identity, upstreamOf(responder));
        ASSERT_TRUE(server) << server.error().text();
        SessionUnderTest run("https://" + c.host + ":" + std::to_string(server->port()) + "/dns-query", defaultLimits,
                             c.roots);
        const Replies replies = run.ask(distinctQuestions(3));
        for (const auto& reply : replies) {
            if (c.error.empty()) {
                EXPECT_TRUE(reply) << reply.error().text();
            } else {
                ASSERT_FALSE(reply);
                EXPECT_EQ(reply.error().text(), c.error);
            }
        }
        EXPECT_EQ(server->requests().size(), c.error.empty() ? replies.size() : 0u);
    }
}

TEST(HttpsSessionCertificates, AreCheckedOnHttp2ConnectionsToo)
{
    SKIP_WITHOUT_HTTP2_SERVER();
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    auto server = Http2DohServer::start(certificates().untrusted, upstreamOf(responder));
    ASSERT_TRUE(server) << server.error().text();
    SessionUnderTest run(server->address(), limitsOf(10s, 1));
    for (const auto& reply : run.ask(distinctQuestions(10))) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), "certificate verification failed: the certificate is NOT trusted. "
                                        "The certificate issuer is unknown");
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST(HttpsSessionOverHttp2, SendsTheSameRequestAsOverHttp1)
{
    SKIP_WITHOUT_HTTP2_SERVER();
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    auto server = Http2DohServer::start(certificates().localhost, upstreamOf(responder));
    ASSERT_TRUE(server) << server.error().text();
    SessionUnderTest run(server->address());
    const auto reply = run.askOne();
    ASSERT_TRUE(reply) << reply.error().text();

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine,
              "GET /dns-query?dns=" + encodeBase64Url(queryWithIdentifierZero(hostQuestion)) + " HTTP/2");
    EXPECT_NE(std::ranges::find(requests[0].headers, "accept: application/dns-message"), requests[0].headers.end());
    EXPECT_FALSE(hasHeader(requests[0], "user-agent"));
}

// A server that stops a connection with requests still open on it: a
// GOAWAY naming the last stream it answered, or a close without a word.
// The requests it left are sent again, on a new connection. (A query may
// be left several times over, by one connection after another: one
// request a connection would leave some queries without an answer after
// every resend allowed.)
TEST(HttpsSessionResends, AConnectionLostUnderRequestsLosesNoQuery)
{
    SKIP_WITHOUT_HTTP2_SERVER();
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    struct Case {
        std::string what;
        Http2Behaviour behaviour;
    };
    const std::vector<Case> cases = {
        {"GOAWAY after 7", {.goawayAfter = 7}},
        {"GOAWAY after 15", {.goawayAfter = 15}},
        {"closed after 25", {.closeAfter = 25}},
        // What libcurl leaves to the session: a stream that had a part of
        // its answer.
        {"cut after 20", {.cutAfter = 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = Http2DohServer::start(certificates().localhost, upstreamOf(responder), c.behaviour);
        ASSERT_TRUE(server) << server.error().text();
        SessionUnderTest run(server->address(), limitsOf(10s, 1));
        expectAllAnswered(run.ask(distinctQuestions(40)));
        EXPECT_GE(server->connections(), 2u);
    }
}

TEST(HttpsSessionResends, AQueryWhoseConnectionEndsUnderItGoesOnceMoreAloneThenFails)
{
    SKIP_WITHOUT_HTTP2_SERVER();
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    // Every connection closes at its first request.
    auto server = Http2DohServer::start(certificates().localhost, upstreamOf(responder), {.closeAfter = 0});
    ASSERT_TRUE(server) << server.error().text();
    const std::size_t before = server->connections();
    SessionUnderTest run(server->address(), limitsOf(10s, 1));
    const auto reply = run.askOne();
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().text().empty());
    EXPECT_EQ(server->connections() - before, 2u);
}

// Nothing answers once the session is gone, neither the queries libcurl
// has nor one failed already and not yet answered.
TEST(HttpsSessionEnd, CallsNoCallbackAfterTheSessionIsGone)
{
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    SessionUnderTest run("https://127.0.0.1:" + std::to_string(silent.port()) + "/dns-query", limitsOf(200ms, 2));
    bool called = false;
    for (const Question& question : distinctQuestions(5)) {
        run.session().query(question, [&called](Result<dns::Message>) { called = true; });
    }
    // Long enough for libcurl to connect and send.
    run.loop().at(run.loop().now() + 50ms, [&run] { run.loop().stop(); });
    ASSERT_TRUE(run.loop().run());
    run.session().query({std::string(64, 'a') + ".example", RecordType::A},
                        [&called](Result<dns::Message>) { called = true; });
    run.end();
    // Past every time limit.
    run.loop().at(run.loop().now() + 400ms, [] {});
    ASSERT_TRUE(run.loop().run());
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ovelund::session
