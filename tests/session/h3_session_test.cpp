// DNS over HTTPS over HTTP/3 through the QUIC session one loop runs in the
// test thread, against a QUIC server that is not ours
// (support/quic_test_server) forwarding to a responder in the test process:
// the request each query makes, many queries on one connection within the
// server's stream limit, the responses that are no answers, the streams the
// server resets, the certificate and the protocol the handshake settles.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64url.h"
#include "dns/query.h"
#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "session/quic/h3_exchanges.h"
#include "session/quic/quic_session.h"
#include "session/quic/quic_transport.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"
#include "support/quic_test_server.h"
#include "support/session_exchange.h"
#include "support/session_questions.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"

namespace ovelund::session {
namespace {

using dns::Bytes;
using dns::RecordType;
using ovelund::testing::aRecord;
using ovelund::testing::LoopbackResponder;
using ovelund::testing::QuicBehaviour;
using ovelund::testing::QuicMode;
using ovelund::testing::QuicTestServer;
using ovelund::testing::ReceivedQuery;
using ovelund::testing::replyTo;
using ovelund::testing::ResponderAction;
using ovelund::testing::testRoots;
using ovelund::testing::certificates;
using ovelund::testing::distinctQuestions;
using ovelund::testing::expectAllAnswered;
using ovelund::testing::limitsOf;
using ovelund::testing::queryWithIdentifierZero;
using Replies = std::vector<Result<dns::Message>>;
using namespace std::chrono_literals;

#define SKIP_WITHOUT_QUIC_TEST_SERVER()                                         \
    if (auto missing = QuicTestServer::unavailable()) GTEST_SKIP() << *missing

const Question hostQuestion{"host.example", RecordType::A};

H3Target targetOf(const dns::ServerAddress& server, std::size_t bodyLimit)
{
    H3Target target = H3Target::of(server);
    target.bodyLimit = bodyLimit;
    return target;
}

// An HTTP/3 session on a loop of its own, to an address with an IP literal.
class SessionUnderTest {
public:
    explicit SessionUnderTest(const std::string& address, const Limits& limits = limitsOf(10s),
                              std::size_t bodyLimit = dns::maxMessageSize)
    {
        auto server = dns::parseServerAddress(address);
        EXPECT_TRUE(server) << server.error().text();
        if (!server) return;
        context_ = "h3 " + dns::serverText(*server);
        std::vector<net::Endpoint> endpoints{net::Endpoint{*server->literal, server->port}};
        session_ = std::make_unique<QuicSession>(loop_, *server, std::move(endpoints), limits, testRoots(),
                                                 http3Transport(*server, targetOf(*server, bodyLimit)));
    }

    // Asks every question at once and runs the loop until each is answered.
    Replies ask(const std::vector<Question>& questions) { return testing::askAll(loop_, *session_, questions); }

    Result<dns::Message> askOne(const Question& question = hostQuestion) { return std::move(ask({question}).front()); }

    // What a failure of a query reads, the session's context before it.
    std::string cause(const std::string& text) const { return context_ + ": " + text; }

private:
    net::Loop loop_;
    std::string context_;
    std::unique_ptr<QuicSession> session_;
};


// The test CA's certificate for localhost and 127.0.0.1 on the QUIC test
// server, which forwards to a responder that answers every query with
// 192.0.2.1.
class H3Session : public ::testing::Test {
protected:
    void start(const QuicBehaviour& behaviour = {},
               const ovelund::testing::CertificateAndKey& identity = certificates().localhost)
    {
        auto server = QuicTestServer::start(QuicMode::h3, identity, "127.0.0.1:" + std::to_string(responder_.port()),
                                            behaviour);
        ASSERT_TRUE(server) << server.error().text();
        server_.emplace(std::move(*server));
    }

    static std::vector<ResponderAction> answerWithAddress(const ReceivedQuery& query)
    {
        return {ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
    }

    LoopbackResponder responder_{"127.0.0.1", answerWithAddress};
    std::optional<QuicTestServer> server_;
};

TEST_F(H3Session, SendsAGetWithTheQueryUnderDnsAndTakesTheBodyAsTheReply)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    ASSERT_NO_FATAL_FAILURE(start());
    SessionUnderTest run(server_->address("/dns-query"));
    const auto reply = run.askOne();
    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0].data, (Bytes{192, 0, 2, 1}));

    const Bytes query = queryWithIdentifierZero(hostQuestion);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/dns-query?dns=" + encodeBase64Url(query));
    EXPECT_EQ(requests[0].query, query);
    // Nothing else: no user-agent, no body and so no content-length.
    EXPECT_EQ(requests[0].headers, (std::vector<std::string>{":authority: 127.0.0.1:" + std::to_string(server_->port()),
                                                             "accept: application/dns-message"}));
    const auto connections = server_->connectionRecords();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].alpn, "h3");
}

TEST_F(H3Session, TheAddressesUserGoesAsBasicCredentials)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    ASSERT_NO_FATAL_FAILURE(start());
    SessionUnderTest run("h3://ali%20ce:open:sesame@127.0.0.1:" + std::to_string(server_->port()) + "/dns-query");
    const auto reply = run.askOne();
    ASSERT_TRUE(reply) << reply.error().text();
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // base64 of "ali ce:open:sesame", the user decoded.
    EXPECT_EQ(requests[0].headers, (std::vector<std::string>{":authority: 127.0.0.1:" + std::to_string(server_->port()),
                                                             "accept: application/dns-message",
                                                             "authorization: Basic YWxpIGNlOm9wZW46c2VzYW1l"}));
}

TEST_F(H3Session, TheAddressGivesThePath)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string dns = "?dns=" + encodeBase64Url(queryWithIdentifierZero(hostQuestion));
    struct Case {
        std::string path;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"", "/" + dns},
        {"/a/../b%20c/", "/a/../b%20c/" + dns},
        // The address's own query string gives way to the message's.
        {"/dns-query?x=1", "/dns-query" + dns},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        SessionUnderTest run(server_->address(cases[i].path));
        const auto reply = run.askOne();
        ASSERT_TRUE(reply) << reply.error().text();
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i].target, cases[i].target);
    }
}

TEST_F(H3Session, ManyQueriesAtOnceShareOneConnectionWithinTheServersStreamLimit)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    for (const int maxStreams : {100, 7}) {
        SCOPED_TRACE("the server allows " + std::to_string(maxStreams) + " streams at once");
        ASSERT_NO_FATAL_FAILURE(start({.maxStreams = maxStreams}));
        SessionUnderTest run(server_->address());
        const Replies replies = run.ask(distinctQuestions(200));
        expectAllAnswered(replies);
        EXPECT_EQ(server_->connections(), 1u);
        EXPECT_EQ(server_->requests().size(), 200u);
    }
}

TEST_F(H3Session, AConnectionTheServerClosesLosesNoQuery)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    // The server handles a connection's requests side by side: only once it
    // has answered all it will does its next request close the connection
    // before any of the queries started with it is answered.
    ASSERT_NO_FATAL_FAILURE(start({.closeAfter = 30}));
    SessionUnderTest run(server_->address());
    expectAllAnswered(run.ask(distinctQuestions(30)));
    expectAllAnswered(run.ask(distinctQuestions(20)));
    EXPECT_EQ(server_->connections(), 2u);
    const auto connections = server_->connectionRecords();
    ASSERT_FALSE(connections.empty());
    ASSERT_TRUE(connections[0].close);
    EXPECT_FALSE(connections[0].close->byClient);
}

TEST_F(H3Session, ResponsesThatBringNoReplyFailTheirQueriesWithWhy)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    struct Case {
        std::string name;
        QuicBehaviour behaviour;
        std::size_t bodyLimit;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"status 503", {.status = 503}, dns::maxMessageSize, "HTTP status 503"},
        {"status 404", {.status = 404}, dns::maxMessageSize, "HTTP status 404"},
        {"a body over the limit", {}, 20, "reply larger than 20 bytes"},
        {"streams reset", {.fault = QuicBehaviour::Fault::reset}, dns::maxMessageSize,
         "stream reset by the server with H3_REQUEST_REJECTED (0x10b)"},
        {"streams reset with a code HTTP/3 does not name", {.fault = QuicBehaviour::Fault::reset, .resetCode = 0x4d2},
         dns::maxMessageSize, "stream reset by the server with 0x4d2"},
        {"a reply of another identifier", {.fault = QuicBehaviour::Fault::wrongId}, dns::maxMessageSize,
         "reply identifier 4660 where 0 was sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.behaviour));
        SessionUnderTest run(server_->address(), limitsOf(10s), c.bodyLimit);
        const Replies replies = run.ask(distinctQuestions(3));
        for (const auto& reply : replies) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().text(), run.cause(c.cause));
        }
        // Each failed on its own stream: the connection stayed up for all.
        EXPECT_EQ(server_->connections(), 1u);
    }
}

TEST_F(H3Session, AQueryWithoutAResponseTimesOut)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    ASSERT_NO_FATAL_FAILURE(start({.fault = QuicBehaviour::Fault::silent}));
    SessionUnderTest run(server_->address(), limitsOf(300ms));
    const Replies replies = run.ask(distinctQuestions(2));
    for (const auto& reply : replies) {
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), run.cause("timed out"));
    }
    EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(H3Session, TheHandshakeMustSettleOnACertificateForTheHostAndOnH3)
{
    SKIP_WITHOUT_QUIC_TEST_SERVER();
    struct Case {
        std::string name;
        QuicBehaviour behaviour;
        const ovelund::testing::CertificateAndKey* identity;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a certificate for another name", {}, &certificates().otherName,
         "handshake: certificate verification failed: the certificate is NOT trusted. "
         "The name in the certificate does not match the expected"},
        {"a server that speaks DNS over QUIC alone", {.alpn = "doq"}, &certificates().localhost,
         "handshake: connection closed by the server with CRYPTO_ERROR no_application_protocol (0x178)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.behaviour, *c.identity));
        SessionUnderTest run(server_->address(), limitsOf(5s));
        const auto reply = run.askOne();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), run.cause(c.cause));
        EXPECT_TRUE(server_->requests().empty());
    }
}

}  // namespace
}  // namespace ovelund::session
