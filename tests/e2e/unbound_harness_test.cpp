// The unbound test server, checked with raw queries over UDP and TCP: it
// answers the names it serves as the dnsdist test server does, drops the
// denied one and answers the late ones late, and its process ends with the
// server object, or with the thread that started it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dns/message.h"
#include "dns/query.h"
#include "lookup/asn_query_name.h"
#include "support/dnsdist_rules.h"
#include "support/dnsdist_server.h"
#include "support/raw_exchange.h"
#include "support/test_certificates.h"
#include "support/unbound_server.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using dns::RecordType;
using testing::ServerAddress;
using testing::UnboundServer;

constexpr auto enough = 3s;

#define SKIP_WITHOUT_UNBOUND() \
    if (!testing::findUnbound()) GTEST_SKIP() << "unbound is not installed: apt-get install unbound"

enum class Transport { udp, tcp };

// What a reply says, without its identifier, TTLs and compression.
struct Reply {
    std::uint8_t responseCode = 0;
    bool truncated = false;
    struct Answer {
        dns::Bytes name;
        RecordType type{};
        dns::Bytes data;  // empty for a CNAME, whose target one server compresses and the other not
        bool operator==(const Answer&) const = default;
    };
    std::vector<Answer> answers;
    bool operator==(const Reply&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reply& reply)
{
    out << "rcode " << int{reply.responseCode} << (reply.truncated ? " TC" : "") << ", answers:";
    for (const auto& answer : reply.answers)
        out << " type " << static_cast<unsigned>(answer.type) << " (" << answer.data.size() << " bytes)";
    return out;
}

Result<Reply> ask(const ServerAddress& server, Transport transport, const std::string& name, RecordType type,
                  std::chrono::milliseconds limit = enough)
{
    auto query = dns::buildQuery(name, type);
    if (!query) return std::unexpected(query.error());
    auto bytes = transport == Transport::udp ? testing::exchangeUdp(server, *query, limit)
                                             : testing::exchangeTcp(server, *query, limit);
    if (!bytes) return std::unexpected(bytes.error());
    auto message = dns::parseMessage(*bytes);
    if (!message) return std::unexpected(message.error());
    Reply reply{message->header.responseCode(), message->header.truncated(), {}};
    for (const auto& record : message->answers) {
        reply.answers.push_back(
            {record.name, record.type, record.type == RecordType::CNAME ? dns::Bytes{} : record.data});
    }
    return reply;
}

struct Question {
    std::string name;
    RecordType type;
};

// Each name of the shared data asked for every type the tool asks, and the
// names either server writes out by itself.
std::vector<Question> questionsOfTheSharedData()
{
    std::vector<Question> questions;
    const auto askEveryType = [&](const std::string& name) {
        for (RecordType type : {RecordType::A, RecordType::AAAA, RecordType::TXT}) questions.push_back({name, type});
    };
    for (const testing::TestHost& host : testing::testHosts()) {
        const std::string name = std::string(host.label) + ".ovelund.test";
        askEveryType(name);
        if (host.namesBelow) askEveryType("h17.x." + name);
    }
    for (const testing::AsnRecord& record : testing::asnRecords()) {
        auto name = reverseAddr(record.address);
        EXPECT_TRUE(name) << record.address;
        if (name) askEveryType(*name);
    }
    for (const std::string name : {"alias.ovelund.test", "missing.ovelund.test", "example.com", "cymru.com"})
        askEveryType(name);
    return questions;
}

TEST(UnboundHarness, AnswersTheSharedDataAsTheDnsdistServerDoes)
{
    SKIP_WITHOUT_UNBOUND();
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist, the server to compare with, is not installed";
    auto unbound = UnboundServer::start();
    ASSERT_TRUE(unbound) << unbound.error().text();
    auto dnsdist = testing::DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();

    const auto questions = questionsOfTheSharedData();
    for (Transport transport : {Transport::udp, Transport::tcp}) {
        for (const Question& question : questions) {
            // The dnsdist server truncates or delays these over UDP on purpose.
            const bool udpOnlyThere = question.name.starts_with("truncated.") || question.name.starts_with("slow.");
            if (udpOnlyThere && transport == Transport::udp) continue;
            SCOPED_TRACE((transport == Transport::udp ? "UDP " : "TCP ") + question.name + " type " +
                         std::to_string(static_cast<unsigned>(question.type)));
            auto fromUnbound = ask({"127.0.0.1", unbound->port()}, transport, question.name, question.type);
            auto fromDnsdist = ask({"127.0.0.1", dnsdist->port()}, transport, question.name, question.type);
            ASSERT_TRUE(fromUnbound) << fromUnbound.error().text();
            ASSERT_TRUE(fromDnsdist) << fromDnsdist.error().text();
            EXPECT_EQ(*fromUnbound, *fromDnsdist);
        }
    }
}

TEST(UnboundHarness, NamesItDoesNotServeAreMissingInsideItsZonesAndRefusedOutside)
{
    SKIP_WITHOUT_UNBOUND();
    auto server = UnboundServer::start();
    ASSERT_TRUE(server) << server.error().text();
    constexpr std::uint8_t nameError = 3;
    constexpr std::uint8_t refused = 5;
    const struct {
        std::string name;
        std::uint8_t responseCode;
    } cases[] = {
        {"alias-a.ovelund.test", nameError},
        {"other.ovelund.test", nameError},
        {"10.2.0.192.origin.asn.cymru.com", nameError},
        {"example.com", refused},
        {"asn.cymru.com", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = ask({"127.0.0.1", server->port()}, Transport::udp, c.name, RecordType::A);
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(reply->responseCode, c.responseCode);
        EXPECT_TRUE(reply->answers.empty());
    }
    // Over UDP too: the whole answer, never truncated.
    auto truncated = ask({"127.0.0.1", server->port()}, Transport::udp, "truncated.ovelund.test", RecordType::A);
    ASSERT_TRUE(truncated) << truncated.error().text();
    EXPECT_FALSE(truncated->truncated);
    EXPECT_EQ(truncated->answers.size(), 1u);
}

TEST(UnboundHarness, TheDeniedNameGoesUnansweredAndTheLateNamesComeLate)
{
    SKIP_WITHOUT_UNBOUND();
    auto server = UnboundServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const ServerAddress listener{"127.0.0.1", server->port()};

    auto dropped = ask(listener, Transport::udp, "drop.ovelund.test", RecordType::A, 300ms);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().text(), testing::noAnswerInTime);
    dropped = ask(listener, Transport::tcp, "drop.ovelund.test", RecordType::A);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().text(), testing::closedWithoutAnswer);

    // A name of its own each time: unbound keeps what the backend said.
    for (auto [name, transport] : {std::pair{"late.bench.ovelund.test", Transport::udp},
                                   std::pair{"h1.late.bench.ovelund.test", Transport::tcp},
                                   std::pair{"h2.x.late.bench.ovelund.test", Transport::udp}}) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        auto late = ask(listener, transport, name, RecordType::A, testing::lateAnswerDelay + enough);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(late) << late.error().text();
        EXPECT_GE(elapsed, testing::lateAnswerDelay);
        EXPECT_EQ(late->responseCode, 0);
        ASSERT_EQ(late->answers.size(), 1u);
        EXPECT_EQ(late->answers[0].type, RecordType::A);
        EXPECT_EQ(late->answers[0].data, (dns::Bytes{192, 0, 2, 100}));
    }
}

TEST(UnboundHarness, EncryptedListenersTakeConnectionsAndEveryPortClosesWithTheServer)
{
    SKIP_WITHOUT_UNBOUND();
    auto certificates = testing::testCertificates();
    ASSERT_TRUE(certificates) << certificates.error().text();
    std::vector<std::uint16_t> ports;
    {
        auto server = UnboundServer::start((*certificates)->localhost);
        ASSERT_TRUE(server) << server.error().text();
        ports = {server->port(), server->tlsPort(), server->httpsPort()};
        EXPECT_EQ(server->address("tcp"), "tcp://127.0.0.1:" + std::to_string(ports[0]));
        EXPECT_EQ(server->tlsAddress(), "tls://127.0.0.1:" + std::to_string(ports[1]));
        EXPECT_EQ(server->httpsAddress(), "https://127.0.0.1:" + std::to_string(ports[2]) + "/dns-query");
        for (std::uint16_t port : ports) EXPECT_TRUE(testing::acceptsConnections({"127.0.0.1", port}, enough)) << port;
        auto reply = ask({"127.0.0.1", server->port()}, Transport::tcp, "v6.ovelund.test", RecordType::AAAA);
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(reply->answers.size(), 1u);
    }
    for (std::uint16_t port : ports) EXPECT_FALSE(testing::acceptsConnections({"127.0.0.1", port}, enough)) << port;
    auto reply = ask({"127.0.0.1", ports[0]}, Transport::udp, "v4.ovelund.test", RecordType::A);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().text().find("connection refused"), std::string::npos) << reply.error().text();
}

TEST(UnboundHarness, TheServerEndsWithTheThreadThatStartedIt)
{
    SKIP_WITHOUT_UNBOUND();
    // As a test process that dies ends every thread of its own.
    std::optional<Result<UnboundServer>> started;
    std::thread([&] { started.emplace(UnboundServer::start()); }).join();
    ASSERT_TRUE(*started) << (*started).error().text();
    const ServerAddress server{"127.0.0.1", (*started)->port()};
    const auto deadline = std::chrono::steady_clock::now() + enough;
    while (testing::acceptsConnections(server, 100ms) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(testing::acceptsConnections(server, 100ms));
}

}  // namespace
}  // namespace ovelund
