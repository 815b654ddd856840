// The dnsdist test server and its rule set, checked with raw queries over UDP
// and TCP: each name answers as dnsdist_rules.h says, on every listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "base/quote.h"
#include "dns/message.h"
#include "dns/name.h"
#include "dns/query.h"
#include "dns/rdata.h"
#include "lookup/asn_query_name.h"
#include "support/dnsdist_rules.h"
#include "support/dnsdist_server.h"
#include "support/raw_exchange.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using dns::RecordType;
using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::ServerAddress;
using testing::Transport;

constexpr auto enough = 3s;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

std::string nameText(std::span<const std::uint8_t> wire)
{
    std::string text;
    for (std::size_t at = 0; at < wire.size() && wire[at] != 0; at += 1u + wire[at])
        text.append(reinterpret_cast<const char*>(wire.data() + at + 1), std::size_t{wire[at]}) += '.';
    return text;
}

// A record as one line: "A 192.0.2.1", "CNAME dual.ovelund.test.",
// "TXT \"a\" \"b\"".
std::string describe(const dns::Record& record)
{
    char address[INET6_ADDRSTRLEN] = {};
    switch (record.type) {
    case RecordType::A:
        ::inet_ntop(AF_INET, record.data.data(), address, sizeof address);
        return std::string("A ") + address;
    case RecordType::AAAA:
        ::inet_ntop(AF_INET6, record.data.data(), address, sizeof address);
        return std::string("AAAA ") + address;
    case RecordType::CNAME: {
        std::size_t offset = 0;
        auto target = dns::readName(record.data, offset);  // the rules write it uncompressed
        return "CNAME " + (target ? nameText(*target) : "(unreadable)");
    }
    case RecordType::TXT: {
        auto strings = dns::readStringsData(record.data);
        if (!strings) return "TXT (unreadable)";
        std::string text = "TXT";
        for (const auto& string : *strings) text += " " + quote(string);
        return text;
    }
    default:
        return "type " + std::to_string(static_cast<unsigned>(record.type));
    }
}

struct Reply {
    std::uint8_t responseCode = 0;
    bool truncated = false;
    std::vector<std::string> answers;
};

Result<Reply> ask(const ServerAddress& server, Transport transport, std::string_view name, RecordType type,
                  std::chrono::milliseconds limit = enough)
{
    auto query = dns::buildQuery(name, type);
    if (!query) return std::unexpected(query.error());
    auto bytes = transport == Transport::udp ? testing::exchangeUdp(server, *query, limit)
                                             : testing::exchangeTcp(server, *query, limit);
    if (!bytes) return std::unexpected(bytes.error());
    auto message = dns::parseMessage(*bytes);
    if (!message) return std::unexpected(message.error());
    if (message->header.identifier != dns::parseHeader(*query)->identifier) return fail("another identifier");
    Reply reply{message->header.responseCode(), message->header.truncated(), {}};
    for (const auto& record : message->answers) reply.answers.push_back(describe(record));
    return reply;
}

constexpr std::uint8_t noError = 0;
constexpr std::uint8_t nameError = 3;
constexpr std::uint8_t refused = 5;

std::string v4Txt(std::string_view reversed) { return std::string(reversed) + std::string(asnZoneV4); }

// The 32 nibbles of 2001:db8::<last> in reversed order, under asnZoneV6.
std::string v6Txt(std::string_view lastNibblesReversed)
{
    std::string name(lastNibblesReversed);
    const auto nibbles = static_cast<std::size_t>(std::count(name.begin(), name.end(), '.') + 1);
    for (std::size_t i = nibbles; i < 24; ++i) name += ".0";
    return name + ".8.b.d.0.1.0.0.2" + std::string(asnZoneV6);
}

TEST(DnsdistHarness, EveryNameAnswersAsItsRuleSaysOnEveryListener)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.ipv6 = true;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    struct Case {
        std::string name;
        RecordType type;
        std::uint8_t responseCode;
        std::vector<std::string> answers;
    };
    const std::string alias = "CNAME dual.ovelund.test.";
    const std::string v4Prefix = " | 192.0.2.0/24 | ZZ | test | 2020-01-01\"";
    const std::string v6Prefix = " | 2001:db8::/32 | ZZ | test | 2020-01-01\"";
    const Case cases[] = {
        {"v4.ovelund.test", RecordType::A, noError, {"A 192.0.2.1"}},
        {"V4.Ovelund.TEST", RecordType::A, noError, {"A 192.0.2.1"}},
        {"v4.ovelund.test", RecordType::AAAA, noError, {}},
        {"v4.ovelund.test", RecordType::TXT, noError, {}},
        {"v6.ovelund.test", RecordType::AAAA, noError, {"AAAA 2001:db8::1"}},
        {"v6.ovelund.test", RecordType::A, noError, {}},
        {"dual.ovelund.test", RecordType::A, noError, {"A 192.0.2.2"}},
        {"dual.ovelund.test", RecordType::AAAA, noError, {"AAAA 2001:db8::2"}},
        {"mapped.ovelund.test", RecordType::AAAA, noError, {"AAAA ::ffff:192.0.2.1"}},
        {"mapped.ovelund.test", RecordType::A, noError, {}},
        {"alias.ovelund.test", RecordType::A, noError, {alias}},
        {"alias.ovelund.test", RecordType::AAAA, noError, {alias}},
        {"alias-a.ovelund.test", RecordType::A, noError, {alias, "A 192.0.2.2"}},
        {"alias-a.ovelund.test", RecordType::AAAA, noError, {alias, "AAAA 2001:db8::2"}},
        {"alias-a.ovelund.test", RecordType::TXT, noError, {alias}},
        {"missing.ovelund.test", RecordType::A, nameError, {}},
        {"missing.ovelund.test", RecordType::AAAA, nameError, {}},
        {"nodata.ovelund.test", RecordType::A, noError, {}},
        {"nodata.ovelund.test", RecordType::AAAA, noError, {}},
        {"slow.ovelund.test", RecordType::AAAA, noError, {"AAAA 2001:db8::4"}},  // over TCP only, below
        {"txt-two.ovelund.test", RecordType::A, noError, {"A 192.0.2.5"}},
        {"txt-none.ovelund.test", RecordType::AAAA, noError, {"AAAA 2001:db8::9"}},
        {"1.bench.ovelund.test", RecordType::A, noError, {"A 192.0.2.100"}},
        {"x.999.bench.ovelund.test", RecordType::AAAA, noError, {"AAAA 2001:db8::100"}},
        {"bench.ovelund.test", RecordType::A, noError, {"A 192.0.2.100"}},
        {"bench.ovelund.test", RecordType::TXT, noError, {}},
        {"unknown.ovelund.test", RecordType::A, refused, {}},
        {"ovelund.test", RecordType::A, refused, {}},
        {"example.com", RecordType::A, refused, {}},
        // The IP-to-ASN answers; the two literal names are written out whole.
        {"1.2.0.192.origin.asn.cymru.com", RecordType::TXT, noError, {"TXT \"64500" + v4Prefix}},
        {"1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.origin6.asn.cymru.com", RecordType::TXT,
         noError, {"TXT \"64501" + v6Prefix}},
        {v4Txt("2.2.0.192"), RecordType::TXT, noError, {"TXT \"64502" + v4Prefix}},
        {v6Txt("2"), RecordType::TXT, noError, {"TXT \"64503" + v6Prefix}},
        {v4Txt("3.2.0.192"), RecordType::TXT, noError, {"TXT \"64504" + v4Prefix}},
        {v6Txt("4"), RecordType::TXT, noError, {"TXT \"64507" + v6Prefix}},
        {v4Txt("5.2.0.192"), RecordType::TXT, noError, {"TXT \"64508 | 192.0.2.0/24 | ZZ | test\" \"2020-01-01\""}},
        {v6Txt("5"), RecordType::TXT, noError, {"TXT \"64509 | 2001:db8::/32 | ZZ | test\" \"2020-01-01\""}},
        {v4Txt("6.2.0.192"), RecordType::TXT, noError, {"TXT \"\""}},
        {v6Txt("6"), RecordType::TXT, noError, {"TXT \"\""}},
        {v4Txt("7.2.0.192"), RecordType::TXT, noError, {"TXT \" 64510" + v4Prefix}},
        {v6Txt("7"), RecordType::TXT, noError, {"TXT \" 64511" + v6Prefix}},
        {v4Txt("8.2.0.192"), RecordType::TXT, noError, {"TXT \"64512\""}},
        {v6Txt("8"), RecordType::TXT, noError, {"TXT \"64513\""}},
        {v4Txt("9.2.0.192"), RecordType::TXT, noError, {}},
        {v6Txt("9"), RecordType::TXT, noError, {}},
        {v4Txt("100.2.0.192"), RecordType::TXT, noError, {"TXT \"64600" + v4Prefix}},
        {v6Txt("0.0.1"), RecordType::TXT, noError, {"TXT \"64601" + v6Prefix}},
        {v4Txt("1.2.0.192"), RecordType::A, noError, {}},
        {v4Txt("10.2.0.192"), RecordType::TXT, refused, {}},
        {v6Txt("a"), RecordType::TXT, refused, {}},
    };

    for (const ServerAddress& listener : {ServerAddress{"127.0.0.1", server->port()}, ServerAddress{"::1", server->port()}}) {
        for (Transport transport : {Transport::udp, Transport::tcp}) {
            for (const Case& c : cases) {
                if (c.name.starts_with("slow.") && transport == Transport::udp) continue;
                SCOPED_TRACE(listener.ip + (transport == Transport::udp ? " UDP " : " TCP ") + c.name + " type " +
                             std::to_string(static_cast<unsigned>(c.type)));
                auto reply = ask(listener, transport, c.name, c.type);
                ASSERT_TRUE(reply) << reply.error().text();
                EXPECT_EQ(reply->responseCode, c.responseCode);
                EXPECT_FALSE(reply->truncated);
                EXPECT_EQ(reply->answers, c.answers);
            }
        }
    }
}

TEST(DnsdistHarness, TruncatedDroppedAndSlowNamesDifferBetweenUdpAndTcp)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const ServerAddress listener{"127.0.0.1", server->port()};

    auto truncated = ask(listener, Transport::udp, "truncated.ovelund.test", RecordType::A);
    ASSERT_TRUE(truncated) << truncated.error().text();
    EXPECT_TRUE(truncated->truncated);
    EXPECT_EQ(truncated->responseCode, noError);
    EXPECT_TRUE(truncated->answers.empty());
    for (auto [type, answer] : {std::pair{RecordType::A, "A 192.0.2.3"}, std::pair{RecordType::AAAA, "AAAA 2001:db8::3"}}) {
        auto overTcp = ask(listener, Transport::tcp, "truncated.ovelund.test", type);
        ASSERT_TRUE(overTcp) << overTcp.error().text();
        EXPECT_FALSE(overTcp->truncated);
        EXPECT_EQ(overTcp->answers, std::vector<std::string>{answer});
    }

    auto dropped = ask(listener, Transport::udp, "drop.ovelund.test", RecordType::A, 300ms);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().text(), testing::noAnswerInTime);
    dropped = ask(listener, Transport::tcp, "drop.ovelund.test", RecordType::A);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().text(), testing::closedWithoutAnswer);

    // Over UDP the answer comes after the delay, not before; over TCP at once.
    auto early = ask(listener, Transport::udp, "slow.ovelund.test", RecordType::A, testing::slowAnswerDelay - 1s);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), testing::noAnswerInTime);
    auto late = ask(listener, Transport::udp, "slow.ovelund.test", RecordType::A, testing::slowAnswerDelay + enough);
    ASSERT_TRUE(late) << late.error().text();
    EXPECT_EQ(late->answers, std::vector<std::string>{"A 192.0.2.4"});
    auto overTcp = ask(listener, Transport::tcp, "slow.ovelund.test", RecordType::A, testing::slowAnswerDelay - 500ms);
    ASSERT_TRUE(overTcp) << overTcp.error().text();
    EXPECT_EQ(overTcp->answers, std::vector<std::string>{"A 192.0.2.4"});
}

TEST(DnsdistHarness, WithoutABackendItsNamesAreRefused)
{
    SKIP_WITHOUT_DNSDIST();
    DnsdistOptions options;
    options.backend = false;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();
    auto reply = ask({"127.0.0.1", server->port()}, Transport::udp, "alias-a.ovelund.test", RecordType::A);
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->responseCode, refused);
}

TEST(DnsdistHarness, SeveralUdpListenersAnswerAndAllCloseWithTheServer)
{
    SKIP_WITHOUT_DNSDIST();
    std::uint16_t port = 0;
    {
        DnsdistOptions options;
        options.udpListeners = 4;
        // As the bench server has them; a setting dnsdist refused would stop its start.
        options.udpBufferBytes = 1 << 20;
        auto server = DnsdistServer::start(options);
        ASSERT_TRUE(server) << server.error().text();
        port = server->port();
        EXPECT_EQ(server->address("udp"), "udp://127.0.0.1:" + std::to_string(port));
        EXPECT_EQ(server->address("tcp", true), "tcp://[::1]:" + std::to_string(port));
        // Each query from a socket of its own, so the kernel spreads them.
        for (int n = 0; n < 40; ++n) {
            auto reply = ask({"127.0.0.1", port}, Transport::udp, std::to_string(n) + ".bench.ovelund.test",
                             RecordType::A);
            ASSERT_TRUE(reply) << reply.error().text();
            EXPECT_EQ(reply->answers, std::vector<std::string>{"A 192.0.2.100"});
        }
    }
    // Nothing listens any more: loopback reports the closed ports at once.
    for (Transport transport : {Transport::udp, Transport::tcp}) {
        auto reply = ask({"127.0.0.1", port}, transport, "v4.ovelund.test", RecordType::A);
        ASSERT_FALSE(reply);
        EXPECT_NE(reply.error().text().find("connection refused"), std::string::npos) << reply.error().text();
    }
}

TEST(DnsdistHarness, TwoServersAtOnceGetPortsOfTheirOwn)
{
    SKIP_WITHOUT_DNSDIST();
    // With reusePort a second server on the same port would bind silently.
    DnsdistOptions options;
    options.udpListeners = 2;
    auto first = DnsdistServer::start(options);
    auto second = DnsdistServer::start(options);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_NE(first->port(), second->port());
    for (const auto* server : {&*first, &*second}) {
        auto reply = ask({"127.0.0.1", server->port()}, Transport::tcp, "v6.ovelund.test", RecordType::AAAA);
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(reply->answers, std::vector<std::string>{"AAAA 2001:db8::1"});
    }
}

TEST(DnsdistHarness, EncryptedListenersTakeConnectionsOnPortsOfTheirOwn)
{
    SKIP_WITHOUT_DNSDIST();
    auto certificates = testing::testCertificates();
    ASSERT_TRUE(certificates) << certificates.error().text();
    DnsdistOptions options;
    options.ipv6 = true;
    options.tls = (*certificates)->localhost;
    options.https = (*certificates)->localhost;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();

    const std::string tlsPort = std::to_string(server->tlsPort());
    const std::string httpsPort = std::to_string(server->httpsPort());
    EXPECT_NE(server->tlsPort(), server->port());
    EXPECT_NE(server->httpsPort(), server->port());
    EXPECT_NE(server->tlsPort(), server->httpsPort());
    EXPECT_EQ(server->tlsAddress(), "tls://127.0.0.1:" + tlsPort);
    EXPECT_EQ(server->tlsAddress(true), "tls://[::1]:" + tlsPort);
    EXPECT_EQ(server->httpsAddress(), "https://127.0.0.1:" + httpsPort + "/dns-query");
    EXPECT_EQ(server->httpsAddress(true), "https://[::1]:" + httpsPort + "/dns-query");
    for (const std::string ip : {"127.0.0.1", "::1"}) {
        for (const std::uint16_t port : {server->tlsPort(), server->httpsPort()}) {
            EXPECT_TRUE(testing::acceptsConnections({ip, port}, enough)) << ip << " port " << port;
        }
    }
}

TEST(DnsdistHarness, BackendAnswersOnlyItsOwnNames)
{
    auto query = dns::buildQuery("other.ovelund.test", RecordType::A);
    ASSERT_TRUE(query);
    auto answer = testing::backendAnswer(*query);
    ASSERT_TRUE(answer);
    auto message = dns::parseMessage(*answer);
    ASSERT_TRUE(message) << message.error().text();
    EXPECT_EQ(message->header.responseCode(), refused);
    EXPECT_TRUE(message->answers.empty());
    ASSERT_EQ(message->questions.size(), 1u);
    EXPECT_EQ(nameText(message->questions[0].name), "other.ovelund.test.");

    const std::uint8_t garbage[] = {1, 2, 3};
    EXPECT_FALSE(testing::backendAnswer(garbage));
    EXPECT_FALSE(testing::backendAnswer(*answer));  // a reply is no query
}

}  // namespace
}  // namespace ovelund
