// The DNS over TLS transport against a TLS server inside the test process:
// what it sends, the names it gives and checks, how its failures read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dns/query.h"
#include "dns/server_address.h"
#include "dns/tls_transport.h"
#include "dns/tls_trust.h"
#include "dns/wire.h"
#include "support/dns_reply.h"
#include "support/loopback_listener.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"
#include "support/tls_test_server.h"

namespace ovelund::dns {
namespace {

using namespace std::chrono_literals;
using testing::aRecord;
using testing::frameOf;
using testing::replyTo;
using testing::certificates;
using testing::TestCertificates;
using testing::testRoots;
using testing::TlsTestServer;
using Records = std::vector<Bytes>;

Bytes hostQuery()
{
    auto query = buildQuery("host.example.", RecordType::A);
    EXPECT_TRUE(query);
    return query ? *query : Bytes{};
}

Records answerWithAddress(const Bytes& query) { return {frameOf(replyTo(query, {aRecord(192, 0, 2, 1)}))}; }

Result<Message> exchangeWith(const std::string& address, const Bytes& query,
                             std::chrono::nanoseconds sessionLimit = tlsSessionLimit)
{
    auto server = parseServerAddress(address);
    if (!server) return std::unexpected(server.error());
    TlsClient client(*server, std::chrono::nanoseconds(5s).count(), testRoots(), sessionLimit);
    return client.exchange(query);
}

TEST(TlsExchange, SendsTheQueryAndGivesTheHostNameOnlyByServerNameIndication)
{
    struct Case {
        std::string host;
        std::string serverName;
    };
    const std::vector<Case> cases = {
        {"localhost", "localhost"},
        {"127.0.0.1", ""},
    };
    TlsTestServer server(certificates().localhost, answerWithAddress);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Bytes query = hostQuery();

        const auto reply = exchangeWith(server.address(c.host), query);

        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(reply->header.identifier, readU16(query, 0));
        ASSERT_EQ(reply->answers.size(), 1u);
        EXPECT_EQ(reply->answers[0].data, (Bytes{192, 0, 2, 1}));
        const auto seen = server.connections().back();
        EXPECT_EQ(seen.serverName, c.serverName);
        EXPECT_EQ(seen.query, query);
        EXPECT_EQ(seen.version, "TLS1.3");
    }
}

TEST(TlsExchange, ReadsAReplyThatArrivesInPieces)
{
    TlsTestServer server(certificates().localhost, [](const Bytes& query) {
        const Bytes frame = frameOf(replyTo(query, {aRecord(192, 0, 2, 1)}));
        return Records{Bytes(frame.begin(), frame.begin() + 1), Bytes(frame.begin() + 1, frame.begin() + 9),
                       Bytes(frame.begin() + 9, frame.end())};
    });

    const auto reply = exchangeWith(server.address(), hostQuery());

    ASSERT_TRUE(reply) << reply.error().text();
    ASSERT_EQ(reply->answers.size(), 1u);
}

TEST(TlsExchange, TakesTls12ButNothingOlder)
{
    TlsTestServer tls12(certificates().localhost, answerWithAddress, "NORMAL:-VERS-ALL:+VERS-TLS1.2");
    const auto reply = exchangeWith(tls12.address(), hostQuery());
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(tls12.connections().back().version, "TLS1.2");

    TlsTestServer tls11(certificates().localhost, answerWithAddress, "NORMAL:-VERS-ALL:+VERS-TLS1.1");
    const auto refused = exchangeWith(tls11.address(), hostQuery());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("handshake tls 127.0.0.1:" + std::to_string(tls11.port()) + ": "))
        << refused.error().text();
}

TEST(TlsExchange, RepliesThatCannotBeUsedAreErrors)
{
    struct Case {
        std::string name;
        Records (*answer)(const Bytes& query);
        std::string reason;  // after "read tls 127.0.0.1:<port>: "
    };
    const std::vector<Case> cases = {
        {"another identifier",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(192, 0, 2, 1)});
             reply[0] ^= 0x80;
             return Records{frameOf(reply)};
         },
         "reply identifier"},
        {"closed inside the length",
         [](const Bytes& query) { return Records{Bytes{frameOf(replyTo(query))[0]}}; },
         "connection closed before the whole reply arrived"},
        {"closed inside the message",
         [](const Bytes& query) {
             const Bytes frame = frameOf(replyTo(query, {aRecord(192, 0, 2, 1)}));
             return Records{Bytes(frame.begin(), frame.end() - 3)};
         },
         "connection closed before the whole reply arrived"},
        {"not a message",
         [](const Bytes& query) { return Records{frameOf(Bytes{query[0], query[1], 0xde, 0xad})}; },
         "invalid reply: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(certificates().localhost, c.answer);

        const auto reply = exchangeWith(server.address(), hostQuery());

        ASSERT_FALSE(reply);
        const std::string start = "read tls 127.0.0.1:" + std::to_string(server.port()) + ": " + c.reason;
        EXPECT_TRUE(reply.error().text().starts_with(start)) << reply.error().text();
    }
}

TEST(TlsExchange, AServerThatStaysSilentTimesOutAtTheSessionLimit)
{
    // One takes the connection and never answers the handshake; the other
    // completes the handshake and never answers the query.
    testing::LoopbackListener neverAccepts;
    TlsTestServer neverAnswers(certificates().localhost, [](const Bytes&) { return Records{}; });
    struct Case {
        std::uint16_t port;
        std::string operation;
    };
    for (const Case& c : {Case{neverAccepts.port(), "handshake"}, Case{neverAnswers.port(), "read"}}) {
        SCOPED_TRACE(c.operation);
        const auto start = std::chrono::steady_clock::now();
        const auto reply = exchangeWith("tls://127.0.0.1:" + std::to_string(c.port), hostQuery(), 300ms);
        const auto elapsed = std::chrono::steady_clock::now() - start;

        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), c.operation + " tls 127.0.0.1:" + std::to_string(c.port) + ": timed out");
        EXPECT_GE(elapsed, 300ms);
        EXPECT_LT(elapsed, 3s);
    }
}

}  // namespace
}  // namespace ovelund::dns
