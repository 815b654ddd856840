#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dns/client.h"
#include "dns/query.h"
#include "dns/wire.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"

namespace ovelund::dns {
namespace {

using testing::aRecord;
using testing::frameOf;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::replyTo;
using testing::ResponderAction;
using testing::Transport;
using Actions = std::vector<ResponderAction>;
using namespace std::chrono_literals;

constexpr std::int64_t nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

Bytes hostQuery(std::string_view name = "host.example.")
{
    auto query = buildQuery(name, RecordType::A);
    EXPECT_TRUE(query);
    return query ? *query : Bytes{};
}

std::uint16_t identifierOf(const Bytes& message) { return readU16(message, 0); }

// A query for another question with the identifier of `query`.
Bytes otherQuestion(const Bytes& query, std::string_view name, RecordType type)
{
    auto other = buildQuery(name, type, identifierOf(query));
    EXPECT_TRUE(other);
    return other ? *other : Bytes{};
}

Result<Message> exchangeWith(const std::string& address, const Bytes& query, std::int64_t timeout = nanoseconds(10s))
{
    auto client = makeResolverClient(address, clientOptions{.timeout = timeout});
    if (!client) return std::unexpected(client.error());
    return (*client)->exchange(query);
}

Bytes firstAddress(const Message& reply) { return reply.answers.empty() ? Bytes{} : reply.answers[0].data; }

const Bytes answerAddress{192, 0, 2, 1};

Actions answerWithAddress(const ReceivedQuery& query)
{
    return {ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
}

std::vector<Transport> transportsSeen(const LoopbackResponder& responder)
{
    std::vector<Transport> seen;
    for (const ReceivedQuery& query : responder.queries()) seen.push_back(query.transport);
    return seen;
}

struct Route {
    std::string scheme;
    std::string host;
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.scheme << " to " << route.host; }

class ExchangeOverEachRoute : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        if (GetParam().host == "::1" && !LoopbackResponder::ipv6Available()) GTEST_SKIP() << "no IPv6 loopback";
    }
};

TEST_P(ExchangeOverEachRoute, SendsTheQueryAndReturnsTheParsedReply)
{
    LoopbackResponder responder(GetParam().host, answerWithAddress);
    const Bytes query = hostQuery();

    const auto reply = exchangeWith(responder.address(GetParam().scheme), query);

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->header.identifier, identifierOf(query));
    EXPECT_EQ(firstAddress(*reply), answerAddress);
    const auto queries = responder.queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].transport, GetParam().scheme == "udp" ? Transport::udp : Transport::tcp);
    EXPECT_EQ(queries[0].message, query);
}

TEST_P(ExchangeOverEachRoute, AReplyNearTheLargestSizeArrivesWhole)
{
    // 4000 records of 16 bytes: near the largest datagram that IPv4 carries.
    LoopbackResponder responder(GetParam().host, [](const ReceivedQuery& query) {
        return Actions{ResponderAction::send(replyTo(query.message, std::vector(4000, aRecord(192, 0, 2, 1))))};
    });

    const auto reply = exchangeWith(responder.address(GetParam().scheme), hostQuery());

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->answers.size(), 4000u);
}

TEST_P(ExchangeOverEachRoute, AnErrorCodeIsAReplyNotAFailure)
{
    LoopbackResponder responder(GetParam().host, [](const ReceivedQuery& query) {
        return Actions{ResponderAction::send(replyTo(query.message, {}, testing::responseFlags | 3))};
    });

    const auto reply = exchangeWith(responder.address(GetParam().scheme), hostQuery());

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(reply->header.responseCode(), 3);
    EXPECT_TRUE(reply->answers.empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, ExchangeOverEachRoute,
                         ::testing::Values(Route{"udp", "127.0.0.1"}, Route{"tcp", "127.0.0.1"}, Route{"udp", "::1"},
                                           Route{"tcp", "::1"}),
                         [](const auto& route) {
                             return route.param.scheme + (route.param.host == "::1" ? "Ipv6" : "Ipv4");
                         });

TEST(UdpExchange, WaitsPastDatagramsThatAreNotTheReply)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        Bytes otherIdentifier = replyTo(query.message, {aRecord(198, 51, 100, 1)});
        otherIdentifier[1] ^= 1;
        return Actions{
            ResponderAction::send(otherIdentifier),
            ResponderAction::sendFromOtherSocket(replyTo(query.message, {aRecord(198, 51, 100, 2)})),
            ResponderAction::sendRaw({query.message[0]}),  // too short to hold an identifier
            ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)})),
        };
    });

    const auto reply = exchangeWith(responder.address("udp"), hostQuery());

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(firstAddress(*reply), answerAddress);
}

TEST(UdpExchange, DatagramsThatAreNotTheReplyDoNotStretchTheTimeLimit)
{
    // Two seconds of stray datagrams against a limit of 300 ms: a limit that
    // started again at each datagram would wait them all out.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        Bytes stray = replyTo(query.message);
        stray[1] ^= 1;
        Actions actions;
        for (int i = 0; i < 40; ++i) {
            actions.push_back(ResponderAction::send(stray));
            actions.push_back(ResponderAction::delay(50ms));
        }
        return actions;
    });

    const auto start = std::chrono::steady_clock::now();
    const auto reply = exchangeWith(responder.address("udp"), hostQuery(), nanoseconds(300ms));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "read udp 127.0.0.1:" + std::to_string(responder.port()) + ": timed out");
    EXPECT_LT(elapsed, 1500ms);
}

TEST(UdpExchange, SendsTheQueryAgainOverTcpWhenTheReplyCannotBeUsed)
{
    struct Case {
        std::string name;
        Bytes (*udpReply)(const Bytes& query);
        bool retried;
    };
    const std::vector<Case> cases = {
        {"truncated",
         [](const Bytes& query) { return replyTo(query, {}, testing::responseFlags | testing::truncatedFlag); }, true},
        {"truncated and cut after the header",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(198, 51, 100, 1)}, testing::responseFlags | testing::truncatedFlag);
             reply.resize(12);
             return reply;
         },
         true},
        {"another name",
         [](const Bytes& query) {
             return replyTo(otherQuestion(query, "other.example.", RecordType::A), {aRecord(198, 51, 100, 1)});
         },
         true},
        {"another type",
         [](const Bytes& query) {
             return replyTo(otherQuestion(query, "host.example.", RecordType::AAAA), {aRecord(198, 51, 100, 1)});
         },
         true},
        {"no question",
         [](const Bytes& query) {
             Bytes reply(query.begin(), query.begin() + 12);
             reply[2] = 0x81;
             reply[5] = 0;  // question count
             return reply;
         },
         true},
        {"the name in other letter case",
         [](const Bytes& query) {
             return replyTo(otherQuestion(query, "HOST.Example.", RecordType::A), {aRecord(198, 51, 100, 1)});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", [&c](const ReceivedQuery& query) {
            if (query.transport == Transport::tcp) return answerWithAddress(query);
            return Actions{ResponderAction::send(c.udpReply(query.message))};
        });
        const Bytes query = hostQuery();

        const auto reply = exchangeWith(responder.address("udp"), query);

        ASSERT_TRUE(reply) << reply.error().text();
        if (c.retried) {
            EXPECT_EQ(firstAddress(*reply), answerAddress);
            EXPECT_EQ(transportsSeen(responder), (std::vector{Transport::udp, Transport::tcp}));
            EXPECT_EQ(responder.queries().back().message, query);
        } else {
            EXPECT_EQ(firstAddress(*reply), (Bytes{198, 51, 100, 1}));
            EXPECT_EQ(transportsSeen(responder), std::vector{Transport::udp});
        }
    }
}

TEST(UdpExchange, TheTcpRetryStaysWithinTheSameTimeLimit)
{
    // The truncated reply comes after 800 of the 1000 ms; the TCP side never
    // answers. A retry with a limit of its own would end near 1800 ms.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        if (query.transport == Transport::tcp) return Actions{};
        const Bytes truncated = replyTo(query.message, {}, testing::responseFlags | testing::truncatedFlag);
        return Actions{ResponderAction::delay(800ms), ResponderAction::send(truncated)};
    });

    const auto start = std::chrono::steady_clock::now();
    const auto reply = exchangeWith(responder.address("udp"), hostQuery(), nanoseconds(1000ms));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "read tcp 127.0.0.1:" + std::to_string(responder.port()) + ": timed out");
    EXPECT_EQ(transportsSeen(responder), (std::vector{Transport::udp, Transport::tcp}));
    EXPECT_LT(elapsed, 1500ms);
}

TEST(Exchange, RepliesThatDoNotParseAreErrors)
{
    struct Case {
        std::string name;
        Bytes (*reply)(const Bytes& query);
    };
    const std::vector<Case> cases = {
        {"garbage after the identifier", [](const Bytes& query) { return Bytes{query[0], query[1], 0xde, 0xad, 0xbe}; }},
        {"a record cut short",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(192, 0, 2, 1)});
             reply.resize(reply.size() - 2);
             return reply;
         }},
        {"an answer count beyond the records",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(192, 0, 2, 1)});
             reply[7] = 2;
             return reply;
         }},
    };
    for (const std::string scheme : {"udp", "tcp"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(scheme + ": " + c.name);
            LoopbackResponder responder("127.0.0.1", [&c](const ReceivedQuery& query) {
                return Actions{ResponderAction::send(c.reply(query.message))};
            });

            const auto reply = exchangeWith(responder.address(scheme), hostQuery());

            ASSERT_FALSE(reply);
            const std::string start = "read " + scheme + " 127.0.0.1:" + std::to_string(responder.port()) + ": invalid reply: ";
            EXPECT_TRUE(reply.error().text().starts_with(start)) << reply.error().text();
        }
    }
}

TEST(TcpExchange, AReplyWithAnotherIdentifierIsAnError)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        Bytes reply = replyTo(query.message, {aRecord(192, 0, 2, 1)});
        reply[0] ^= 0x80;
        return Actions{ResponderAction::send(reply)};
    });
    const Bytes query = hostQuery();

    const auto reply = exchangeWith(responder.address("tcp"), query);

    ASSERT_FALSE(reply);
    const std::uint16_t asked = identifierOf(query);
    EXPECT_EQ(reply.error().text(), "read tcp 127.0.0.1:" + std::to_string(responder.port()) + ": reply identifier " +
                                        std::to_string(asked ^ 0x8000) + " does not match the query's " +
                                        std::to_string(asked));
}

TEST(TcpExchange, ReadsAFrameThatArrivesInPieces)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        const Bytes frame = frameOf(replyTo(query.message, {aRecord(192, 0, 2, 1)}));
        return Actions{
            ResponderAction::sendRaw(Bytes(frame.begin(), frame.begin() + 1)),  // half the length
            ResponderAction::delay(30ms),
            ResponderAction::sendRaw(Bytes(frame.begin() + 1, frame.begin() + 7)),
            ResponderAction::delay(30ms),
            ResponderAction::sendRaw(Bytes(frame.begin() + 7, frame.end())),
        };
    });

    const auto reply = exchangeWith(responder.address("tcp"), hostQuery());

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(firstAddress(*reply), answerAddress);
}

TEST(TcpExchange, AConnectionClosedInsideTheReplyIsAnError)
{
    struct Case {
        std::string name;
        std::size_t bytesSent;  // of the frame
    };
    const std::vector<Case> cases = {{"before the reply", 0}, {"inside the length", 1}, {"inside the message", 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", [&c](const ReceivedQuery& query) {
            const Bytes frame = frameOf(replyTo(query.message, {aRecord(192, 0, 2, 1)}));
            return Actions{ResponderAction::sendRaw(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.bytesSent))),
                           ResponderAction::close()};
        });

        const auto reply = exchangeWith(responder.address("tcp"), hostQuery());

        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), "read tcp 127.0.0.1:" + std::to_string(responder.port()) +
                                            ": connection closed before the whole reply arrived");
    }
}

TEST(Exchange, ASilentServerTimesOutWithinTheLimit)
{
    for (const std::string scheme : {"udp", "tcp"}) {
        SCOPED_TRACE(scheme);
        LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });

        const auto start = std::chrono::steady_clock::now();
        const auto reply = exchangeWith(responder.address(scheme), hostQuery(), nanoseconds(200ms));
        const auto elapsed = std::chrono::steady_clock::now() - start;

        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), "read " + scheme + " 127.0.0.1:" + std::to_string(responder.port()) + ": timed out");
        EXPECT_GE(elapsed, 200ms);
        EXPECT_LT(elapsed, 2s);
    }
}

TEST(Exchange, ATimeLimitOfZeroOrBelowFailsAtOnceAndSendsNothing)
{
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    const std::string port = std::to_string(responder.port());
    for (const std::string scheme : {"udp", "tcp"}) {
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            for (const std::int64_t timeout : {std::int64_t{0}, std::int64_t{-1}}) {
                SCOPED_TRACE(scheme + " " + host + " " + std::to_string(timeout));
                const auto reply = exchangeWith(scheme + "://" + host + ":" + port, hostQuery(), timeout);
                ASSERT_FALSE(reply);
                EXPECT_EQ(reply.error().text(), "connect " + scheme + " " + host + ":" + port + ": timed out");
            }
        }
    }
    EXPECT_TRUE(responder.queries().empty());
}

TEST(Exchange, AHostNameIsLookedUpThroughTheSystem)
{
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    for (const std::string scheme : {"udp", "tcp"}) {
        SCOPED_TRACE(scheme);
        const auto reply = exchangeWith(scheme + "://localhost:" + std::to_string(responder.port()), hostQuery());
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(firstAddress(*reply), answerAddress);
    }
}

TEST(Exchange, AHostNameThatCannotBeLookedUpFailsTheExchange)
{
    const auto reply = exchangeWith("udp://no-such-host.invalid", hostQuery());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().text().starts_with("resolving hostname: no-such-host.invalid: ")) << reply.error().text();
}

TEST(Exchange, NobodyListeningIsAnError)
{
    std::uint16_t port = 0;
    {
        // A port that was just free and is again.
        LoopbackResponder gone("127.0.0.1", answerWithAddress);
        port = gone.port();
    }
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const auto overTcp = exchangeWith("tcp://" + server, hostQuery());
    ASSERT_FALSE(overTcp);
    EXPECT_EQ(overTcp.error().text(), "connect tcp " + server + ": connection refused");
    // The refusal comes back to a connected UDP socket as an error on reading.
    const auto overUdp = exchangeWith("udp://" + server, hostQuery());
    ASSERT_FALSE(overUdp);
    EXPECT_EQ(overUdp.error().text(), "read udp " + server + ": connection refused");
}

}  // namespace
}  // namespace ovelund::dns
