// DNS over HTTPS against the HTTP/1.1 test server, which forwards the queries
// to a responder in the test process: what the request carries, which
// replies are answers, the certificate check and the time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "base/base64url.h"
#include "dns/client.h"
#include "dns/https_transport.h"
#include "dns/query.h"
#include "dns/server_address.h"
#include "dns/wire.h"
#include "support/dns_reply.h"
#include "support/free_port.h"
#include "support/http1_doh_server.h"
#include "support/loopback_responder.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"

namespace ovelund::dns {
namespace {

using testing::aRecord;
using testing::CertificateAndKey;
using testing::Http1DohServer;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::RecordedRequest;
using testing::replyTo;
using testing::ResponderAction;
using testing::secondCaRoots;
using testing::testRoots;
using Actions = std::vector<ResponderAction>;
using namespace std::chrono_literals;

constexpr std::int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

constexpr std::uint16_t queryIdentifier = 0xbeef;

Bytes hostQuery()
{
    auto query = buildQuery("host.example.", RecordType::A, queryIdentifier);
    EXPECT_TRUE(query);
    return query ? *query : Bytes{};
}

Bytes withIdentifierZero(Bytes message)
{
    setIdentifier(message, 0);
    return message;
}

Actions answerWithAddress(const ReceivedQuery& query)
{
    return {ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
}

const testing::TestCertificates* certificates()
{
    auto made = testing::testCertificates();
    EXPECT_TRUE(made) << made.error().text();
    return made ? *made : nullptr;
}

Result<Message> exchangeWith(const std::string& address, const Bytes& query, const TrustedRoots& roots = testRoots(),
                             std::int64_t timeout = nanoseconds(10s))
{
    auto server = parseServerAddress(address);
    if (!server) return std::unexpected(server.error());
    return HttpsClient(*server, timeout, roots).exchange(query);
}

bool hasHeader(const RecordedRequest& request, std::string_view name)
{
    const std::string start = asciiLower(name) + ":";
    return std::ranges::any_of(request.headers,
                               [&start](const std::string& header) { return asciiLower(header).starts_with(start); });
}

// The test CA's certificate for localhost, 127.0.0.1 and ::1 on a server
// that answers every query with 192.0.2.1.
class HttpsExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing::findOnPath("python3")) GTEST_SKIP() << "python3 is not installed";
        certificates_ = certificates();
        ASSERT_NE(certificates_, nullptr);
        auto server = Http1DohServer::start(certificates_->localhost, "127.0.0.1:" + std::to_string(responder_.port()));
        ASSERT_TRUE(server) << server.error().text();
        server_.emplace(std::move(*server));
    }

    Result<Message> exchange(const std::string& address, const Bytes& query = hostQuery(),
                             std::int64_t timeout = nanoseconds(10s))
    {
        return exchangeWith(address, query, testRoots(), timeout);
    }

    const testing::TestCertificates* certificates_ = nullptr;
    LoopbackResponder responder_{"127.0.0.1", answerWithAddress};
    std::optional<Http1DohServer> server_;
};

TEST_F(HttpsExchange, SendsAGetWithTheQueryUnderDnsAndGivesTheReplyTheQuerysIdentifier)
{
    const Bytes query = hostQuery();
    const auto reply = exchange(server_->address(), query);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->header.identifier, queryIdentifier);
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers[0].data, (Bytes{192, 0, 2, 1}));

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    // The only ALPN protocol that this server offers.
    EXPECT_EQ(request.alpn, "http/1.1");
    EXPECT_EQ(request.requestLine, "GET /dns-query?dns=" + encodeBase64Url(withIdentifierZero(query)) + " HTTP/1.1");
    EXPECT_EQ(request.query, withIdentifierZero(query));
    EXPECT_NE(std::ranges::find(request.headers, "Accept: application/dns-message"), request.headers.end());
    EXPECT_FALSE(hasHeader(request, "User-Agent"));
    EXPECT_FALSE(hasHeader(request, "Authorization"));
    ASSERT_EQ(responder_.queries().size(), 1u);
    EXPECT_EQ(responder_.queries()[0].message, withIdentifierZero(query));
}

TEST_F(HttpsExchange, TheAddressGivesThePathTheUserAndTheHost)
{
    const std::string port = std::to_string(server_->port());
    const std::string dns = "?dns=" + encodeBase64Url(withIdentifierZero(hostQuery()));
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
        const auto reply = exchange(c.address);
        ASSERT_TRUE(reply) << reply.error().text();
        const auto requests = server_->requests();
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i].requestLine, c.requestLine);
        for (const std::string& header : c.headers) {
            EXPECT_NE(std::ranges::find(requests[i].headers, header), requests[i].headers.end()) << header;
        }
    }
}

TEST_F(HttpsExchange, OnlyStatus200WithAReplyOfIdentifierZeroIsAnAnswer)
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
        const auto reply = exchange(server_->address(cases[i].path));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), cases[i].error);
        EXPECT_EQ(server_->requests().size(), i + 1);
    }
}

TEST_F(HttpsExchange, ATimeLimitOfZeroOrBelowFailsAtOnceAndSendsNothing)
{
    const std::string port = std::to_string(server_->port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        for (const std::int64_t timeout : {std::int64_t{0}, std::int64_t{-1}}) {
            SCOPED_TRACE(host + " " + std::to_string(timeout));
            const auto reply = exchange("https://" + host + ":" + port + "/dns-query", hostQuery(), timeout);
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().text(), "timed out");
        }
    }
    EXPECT_TRUE(server_->requests().empty());
}

// The chain is checked after the handshake and before the request goes: a
// server whose certificate does not pass is sent no request at all.
TEST(HttpsCertificates, TheCertificateMustLeadToTheRootsGivenAndNameTheHost)
{
    if (!testing::findOnPath("python3")) GTEST_SKIP() << "python3 is not installed";
    const auto* made = certificates();
    ASSERT_NE(made, nullptr);
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    struct Case {
        std::string what;
        CertificateAndKey identity;
        std::string host;
        const TrustedRoots& roots;
        std::string error;  // empty for an answer
    };
    const std::string wrongName = "certificate verification failed: the certificate is NOT trusted. "
                                  "The name in the certificate does not match the expected";
    const std::string unknownIssuer = "certificate verification failed: the certificate is NOT trusted. "
                                      "The certificate issuer is unknown";
    const std::vector<Case> cases = {
        {"by name", made->localhost, "localhost", testRoots(), ""},
        {"by IP address", made->localhost, "127.0.0.1", testRoots(), ""},
        {"from the only CA trusted", made->untrusted, "127.0.0.1", secondCaRoots(), ""},
        {"for another name", made->otherName, "127.0.0.1", testRoots(), wrongName},
        {"for another name, asked by name", made->otherName, "localhost", testRoots(), wrongName},
        {"from a CA that is not trusted", made->untrusted, "127.0.0.1", testRoots(), unknownIssuer},
        {"for TLS clients only", made->clientOnly, "localhost", testRoots(),
         "certificate verification failed: the certificate is NOT trusted. "
         "The certificate chain does not match the intended purpose"},
        {"from the CA that is not trusted here", made->localhost, "localhost", secondCaRoots(), unknownIssuer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = Http1DohServer::start(c.identity, "127.0.0.1:" + std::to_string(responder.port()));
        ASSERT_TRUE(server) << server.error().text();
        const auto reply = exchangeWith("https://" + c.host + ":" + std::to_string(server->port()) + "/dns-query",
                                        hostQuery(), c.roots);
        if (c.error.empty()) {
            ASSERT_TRUE(reply) << reply.error().text();
            EXPECT_EQ(server->requests().size(), 1u);
            continue;
        }
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), c.error);
        EXPECT_TRUE(server->requests().empty());
    }
}

TEST(HttpsCertificates, IsCheckedOnAnHttp2ConnectionToo)
{
    if (!testing::findOnPath("python3")) GTEST_SKIP() << "python3 is not installed";
    const auto* made = certificates();
    ASSERT_NE(made, nullptr);
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    auto server = Http1DohServer::start(made->untrusted, "127.0.0.1:" + std::to_string(responder.port()), true);
    ASSERT_TRUE(server) << server.error().text();

    const auto reply = exchangeWith(server->address(), hostQuery());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "certificate verification failed: the certificate is NOT trusted. "
                                    "The certificate issuer is unknown");
    // The connection that settled on HTTP/2, and no request on it.
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].alpn, "h2");
    EXPECT_EQ(requests[0].requestLine, "");
}

TEST(HttpsAlpn, Http2IsOfferedAndTakenWhenTheServerOffersItToo)
{
    if (!testing::findOnPath("python3")) GTEST_SKIP() << "python3 is not installed";
    const auto* made = certificates();
    ASSERT_NE(made, nullptr);
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    auto server = Http1DohServer::start(made->localhost, "127.0.0.1:" + std::to_string(responder.port()), true);
    ASSERT_TRUE(server) << server.error().text();

    // The server closes a connection that settles on HTTP/2 at once.
    EXPECT_FALSE(exchangeWith(server->address(), hostQuery()));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].alpn, "h2");
}

TEST(HttpsTimeLimit, AListenerThatNeverAnswersTimesOutWithinTheLimit)
{
    // It takes the connection and reads, but never writes a byte back.
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    const auto start = std::chrono::steady_clock::now();
    const auto reply = exchangeWith("https://127.0.0.1:" + std::to_string(silent.port()) + "/dns-query", hostQuery(),
                                    testRoots(), nanoseconds(300ms));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "timed out");
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);
}

TEST(HttpsConnection, ServersThatCannotBeReachedFailTheExchange)
{
    auto port = testing::reserveFreePort(false);
    ASSERT_TRUE(port) << port.error().text();
    const std::string portText = std::to_string(port->number());

    const auto refused = exchangeWith("https://127.0.0.1:" + portText + "/dns-query", hostQuery());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().contains("127.0.0.1 port " + portText)) << refused.error().text();

    const auto unknown = exchangeWith("https://no-such-host.invalid/dns-query", hostQuery());
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().text().starts_with("resolving hostname: no-such-host.invalid: "))
        << unknown.error().text();
}

}  // namespace
}  // namespace ovelund::dns
