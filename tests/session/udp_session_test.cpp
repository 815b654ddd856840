// Plain DNS over UDP through the session a loop runs, against a responder in
// the test process: replies taken and datagrams waited past, the hand-over
// to TCP, time limits, and the failures of reaching the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dns/query.h"
#include "dns/server_address.h"
#include "dns/wire.h"
#include "net/loop.h"
#include "session/udp/udp_pacing.h"
#include "session/udp/udp_session.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"
#include "support/session_exchange.h"

namespace ovelund::session {
namespace {

using dns::Bytes;
using dns::RecordType;
using ovelund::testing::aRecord;
using ovelund::testing::askAll;
using ovelund::testing::exchangeAll;
using ovelund::testing::exchangeOne;
using ovelund::testing::LoopbackResponder;
using ovelund::testing::ReceivedQuery;
using ovelund::testing::replyTo;
using ovelund::testing::ResponderAction;
using ovelund::testing::Transport;
using Actions = std::vector<ResponderAction>;
using namespace std::chrono_literals;

const Bytes answerAddress{192, 0, 2, 1};

// A reply without answers gives empty bytes, so a comparison fails as an ordinary expectation
// instead of indexing an empty vector.
Bytes firstAddress(const dns::Message& reply) { return reply.answers.empty() ? Bytes{} : reply.answers[0].data; }

Actions answerWithAddress(const ReceivedQuery& query)
{
    return {ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
}

// A query for another question with the identifier of `query`.
Bytes otherQuestion(const Bytes& query, std::string_view name, RecordType type)
{
    // The identifier is read from the first two bytes of the message, so a reply built on the
    // result matches the pending query there and differs only in its question.
    auto other = dns::buildQuery(name, type, dns::readU16(query, 0));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning
    // Bytes does not allow. Hence the empty fallback on the next line.
    EXPECT_TRUE(other);
    return other ? *other : Bytes{};
}

// Keeps the order of the responder's list, so a test that compares the whole vector checks both
// the number of sends and which transport came first.
std::vector<Transport> transportsSeen(const LoopbackResponder& responder)
{
    std::vector<Transport> seen;
    for (const ReceivedQuery& query : responder.queries()) seen.push_back(query.transport);
    return seen;
}

RecordType typeAsked(const Bytes& query)
{
    // A message that does not parse, or holds no question, gives type 0. That equals none of the
    // types the handlers compare with, so they go on to their default answer.
    auto message = dns::parseMessage(query);
    return message && !message->questions.empty() ? message->questions[0].type : RecordType{0};
}

std::string serverOf(const LoopbackResponder& responder) { return "127.0.0.1:" + std::to_string(responder.port()); }

TEST(UdpSession, TakesTheReplyOverEitherFamily)
{
    // The loop variable is a std::string built from each literal, so the comparison with "::1"
    // below compares characters and not pointers.
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        if (host == "::1" && !LoopbackResponder::ipv6Available()) continue;
        // All three questions go out in one exchange, so the handler chooses its reply by the type
        // asked and not by the order of arrival.
        LoopbackResponder responder(host, [](const ReceivedQuery& query) {
            const auto question = typeAsked(query.message);
            if (question == RecordType::TXT) {
                // 4000 records of 16 bytes: near the largest datagram IPv4 carries.
                return Actions{ResponderAction::send(replyTo(query.message, std::vector(4000, aRecord(192, 0, 2, 9))))};
            }
            if (question == RecordType::AAAA) {
                // The low four bits of the DNS flags word are the response code; or-ing in 3 makes
                // this a "no such name" reply with no records.
                return Actions{ResponderAction::send(replyTo(query.message, {}, ovelund::testing::responseFlags | 3))};
            }
            return answerWithAddress(query);
        });
        // Results stand in the order of the questions, whatever order the replies come in: 0 is
        // the address, 1 the large reply, 2 the error code.
        const auto replies = exchangeAll(responder.address("udp"), {{"host.example", RecordType::A},
                                                                    {"big.example", RecordType::TXT},
                                                                    {"nx.example", RecordType::AAAA}});
        ASSERT_TRUE(replies[0]) << replies[0].error().text();
        EXPECT_EQ(firstAddress(*replies[0]), answerAddress);
        ASSERT_TRUE(replies[1]) << replies[1].error().text();
        // The records alone take 4000 * 16 = 64000 of the 65507 bytes that a UDP datagram over
        // IPv4 can hold. A receive buffer much smaller than that would lose the tail, and the
        // count would not be reached.
        EXPECT_EQ(replies[1]->answers.size(), 4000u);
        // An error code is a reply, not a failure.
        ASSERT_TRUE(replies[2]) << replies[2].error().text();
        EXPECT_EQ(replies[2]->header.responseCode(), 3);
        const auto queries = responder.queries();
        // Three questions, three datagrams: this fails if a query went again or if the large reply
        // was fetched over TCP.
        ASSERT_EQ(queries.size(), 3u);
        for (const auto& query : queries) EXPECT_EQ(query.transport, Transport::udp);
    }
}

// Four wrong datagrams come before the right one, and each fails for a different reason:
// identifier, sender, length, and the missing response flag. Taking one, or giving up on one,
// would keep the last from being returned.
TEST(UdpSession, WaitsPastDatagramsThatAreNotTheReply)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        Bytes otherIdentifier = replyTo(query.message, {aRecord(198, 51, 100, 1)});
        // Flipping the lowest bit is certain to give another identifier, for example 0x1234
        // becomes 0x1235. A fixed value could by chance equal the query's own.
        otherIdentifier[1] ^= 1;
        return Actions{
            ResponderAction::send(otherIdentifier),
            ResponderAction::sendFromOtherSocket(replyTo(query.message, {aRecord(198, 51, 100, 2)})),
            ResponderAction::sendRaw({query.message[0]}),  // too short to hold an identifier
            ResponderAction::sendRaw(query.message),       // the query itself sent back: no response
            ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)})),
        };
    });

    const auto reply = exchangeOne(responder.address("udp"));

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(firstAddress(*reply), answerAddress);
}

// Nothing follows the echo here, so the query can only end at its time limit. The echo has the
// right identifier and question, which leaves the response flag to tell it from a reply.
TEST(UdpSession, AQueryEchoedBackIsNoReply)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        return Actions{ResponderAction::sendRaw(query.message)};
    });

    const auto reply = exchangeOne(responder.address("udp"), 300ms);

    ASSERT_FALSE(reply);
    // "read" shows that the query was sent and the time ran out while waiting; a limit already
    // used up before sending is reported as "connect".
    EXPECT_EQ(reply.error().text(), "read udp " + serverOf(responder) + ": timed out");
}

TEST(UdpSession, DatagramsThatAreNotTheReplyDoNotStretchTheTimeLimit)
{
    // Two seconds of stray datagrams against a limit of 300 ms: a limit that
    // started again at each datagram would wait them all out.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        // Right in all but the identifier. It is built once per query and sent 40 times, 50 ms
        // apart, which makes the 2000 ms of strays.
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
    const auto reply = exchangeOne(responder.address("udp"), 300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "read udp " + serverOf(responder) + ": timed out");
    // The bound lies between the two outcomes: 300 ms when the limit holds, with slack for a busy
    // machine, and over 2000 ms if each stray started it again.
    EXPECT_LT(elapsed, 1500ms);
}

// Each UDP reply in the table carries the query's identifier, so it counts as the server's answer.
// What varies is whether its content can be used; where it cannot, the answer has to come from
// TCP.
TEST(UdpSession, SendsTheQueryAgainOverTcpWhenTheReplyCannotBeUsed)
{
    struct Case {
        std::string name;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // each reply depends on the query alone.
        Bytes (*udpReply)(const Bytes& query);
        bool retried;
    };
    const std::vector<Case> cases = {
        {"truncated",
         [](const Bytes& query) {
             return replyTo(query, {}, ovelund::testing::responseFlags | ovelund::testing::truncatedFlag);
         },
         true},
        {"truncated and cut after the header",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(198, 51, 100, 1)},
                                   ovelund::testing::responseFlags | ovelund::testing::truncatedFlag);
             // Only the 12-byte header stays, while its counts still announce a question and a
             // record. The session has to act on the truncated flag before it demands that the
             // whole message parse, or this would end as an invalid reply.
             reply.resize(12);
             return reply;
         },
         true},
        {"another name",
         [](const Bytes& query) {
             // The question in the reply comes from the message handed to replyTo, so passing a
             // different query yields the right identifier with the wrong name.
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
             // Copies just the query's header, which keeps the identifier and leaves no question
             // behind it.
             Bytes reply(query.begin(), query.begin() + 12);
             // 0x81 sets the top bit, which marks a response, and the lowest, recursion desired.
             // Without the top bit this would be an echoed query and be waited past instead of
             // retried.
             reply[2] = 0x81;
             reply[5] = 0;  // question count
             return reply;
         },
         true},
        {"the name in other letter case",
         [](const Bytes& query) {
             // DNS names match without regard to ASCII letter case, so this reply does answer the
             // question and must not cause a retry.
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

        const auto reply = exchangeOne(responder.address("udp"));

        ASSERT_TRUE(reply) << reply.error().text();
        const auto queries = responder.queries();
        if (c.retried) {
            EXPECT_EQ(firstAddress(*reply), answerAddress);
            // Comparing the whole list also rules out a second UDP copy or a second TCP attempt.
            EXPECT_EQ(transportsSeen(responder), (std::vector{Transport::udp, Transport::tcp}));
            // The same question, asked again.
            ASSERT_EQ(queries.size(), 2u);
            // The first two bytes, the identifier, are left out on both sides: the retry may use
            // another one, but the rest of the message must be the same.
            EXPECT_EQ(Bytes(queries[1].message.begin() + 2, queries[1].message.end()),
                      Bytes(queries[0].message.begin() + 2, queries[0].message.end()));
        } else {
            EXPECT_EQ(firstAddress(*reply), (Bytes{198, 51, 100, 1}));
            EXPECT_EQ(transportsSeen(responder), std::vector{Transport::udp});
        }
    }
}

// Both transports share one deadline, counted from the start of the exchange: after 800 ms of
// waiting for UDP, the TCP side has about 200 ms left.
TEST(UdpSession, TheTcpRetryStaysWithinTheSameTimeLimit)
{
    // The truncated reply comes after 800 of the 1000 ms; the TCP side never
    // answers. A retry with a limit of its own would end near 1800 ms.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        // An empty list of actions sends nothing, so the query over TCP stays unanswered and runs
        // into the limit.
        if (query.transport == Transport::tcp) return Actions{};
        const Bytes truncated =
            replyTo(query.message, {}, ovelund::testing::responseFlags | ovelund::testing::truncatedFlag);
        return Actions{ResponderAction::delay(800ms), ResponderAction::send(truncated)};
    });

    const auto start = std::chrono::steady_clock::now();
    const auto reply = exchangeOne(responder.address("udp"), 1000ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(reply);
    // The error names tcp, the step under way when the time ran out, and so proves that the
    // hand-over took place.
    EXPECT_EQ(reply.error().text(), "read tcp " + serverOf(responder) + ": timed out");
    // The UDP query went again while no reply came; the TCP one once.
    const auto seen = transportsSeen(responder);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), Transport::udp);
    EXPECT_EQ(std::ranges::count(seen, Transport::tcp), 1);
    // Halfway between the shared limit of 1000 ms and the 1800 ms that a fresh limit for TCP would
    // give.
    EXPECT_LT(elapsed, 1500ms);
}

TEST(UdpSession, ATruncatedReplyHoldsUpNoOtherQuery)
{
    // One query's reply is truncated and its TCP side never answers; the
    // other's reply comes 100 ms later and must be taken then, not waited
    // behind the first query's retry until the time limit.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        if (query.transport == Transport::tcp) return Actions{};
        const auto question = typeAsked(query.message);
        if (question == RecordType::TXT) {
            return Actions{ResponderAction::send(
                replyTo(query.message, {}, ovelund::testing::responseFlags | ovelund::testing::truncatedFlag))};
        }
        return Actions{ResponderAction::delay(100ms), ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
    });

    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration answeredAfter{};
    const auto replies = exchangeAll(responder.address("udp"),
                                     {{"truncated.example", RecordType::TXT}, {"host.example", RecordType::A}}, 1000ms);
    // Taken after both queries have ended, so it is near the 1000 ms of the stalled one, not the
    // 100 ms of the other. That the second reply was not held up shows in replies[1] having
    // succeeded within the limit.
    answeredAfter = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(replies[1]) << replies[1].error().text();
    EXPECT_EQ(firstAddress(*replies[1]), answerAddress);
    ASSERT_FALSE(replies[0]);
    EXPECT_EQ(replies[0].error().text(), "read tcp " + serverOf(responder) + ": timed out");
    EXPECT_LT(answeredAfter, 1500ms);
}

TEST(UdpSession, AQueryWithoutAReplyGoesAgainFromTheSameSocket)
{
    // Drops the first copy of every query; answers the second.
    std::vector<Bytes> seen;
    // A message counts as a copy only if every byte was seen before, identifier included. A resend
    // under a new identifier would be dropped as another first copy and the query would not get
    // its answer here.
    LoopbackResponder responder("127.0.0.1", [&seen](const ReceivedQuery& query) {
        if (std::ranges::find(seen, query.message) == seen.end()) {
            seen.push_back(query.message);
            return Actions{};
        }
        return answerWithAddress(query);
    });

    const auto replies = exchangeAll(responder.address("udp"),
                                     {{"a.example", RecordType::A}, {"b.example", RecordType::A}}, 3s);

    for (const auto& reply : replies) {
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(firstAddress(*reply), answerAddress);
    }
    // Each query twice, the copy the same message (same identifier).
    const auto queries = responder.queries();
    // Two queries with two copies each. A fifth would mean that a query went on being sent after
    // its reply.
    ASSERT_EQ(queries.size(), 4u);
    std::vector<Bytes> distinct;
    for (const auto& query : queries) {
        if (std::ranges::find(distinct, query.message) == distinct.end()) distinct.push_back(query.message);
    }
    EXPECT_EQ(distinct.size(), 2u);
}

TEST(UdpSession, ASilentServerGetsNoMoreCopiesThanTheCap)
{
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });

    const auto start = std::chrono::steady_clock::now();
    const auto reply = exchangeOne(silent.address("udp"), 5s);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), "read udp " + serverOf(silent) + ": timed out");
    // Reaching the cap must not end the query early: after the last copy it still waits for a late
    // reply until the full 5 s are over.
    EXPECT_GE(elapsed, 5s);
    EXPECT_LT(elapsed, 6s);
    const auto queries = silent.queries();
    // Exactly the cap and not merely at most: 5 s is long enough for every permitted copy to go
    // out.
    EXPECT_EQ(queries.size(), UdpPacing::maxCopies);
    for (const auto& query : queries) EXPECT_EQ(query.message, queries.front().message);
}

TEST(UdpSession, AFloodOfStrayRepliesDoesNotHideTheReply)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        Bytes stray = replyTo(query.message, {aRecord(198, 51, 100, 1)});
        stray[1] ^= 1;
        // All 2000 strays are queued ahead of the one good reply, so the session has to read
        // through them within the limit. If the receive buffer overflows and the good reply is
        // lost, a resent query brings it again.
        Actions actions(2000, ResponderAction::send(stray));
        actions.push_back(ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)})));
        return actions;
    });

    const auto reply = exchangeOne(responder.address("udp"), 3s);

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(firstAddress(*reply), answerAddress);
}

// These replies have the right identifier and the response flag but cannot be parsed. Unlike a
// truncated reply or one to another question, they end the query with an error that names udp, not
// with a retry over TCP.
TEST(UdpSession, RepliesThatDoNotParseAreErrors)
{
    struct Case {
        std::string name;
        Bytes (*reply)(const Bytes& query);
    };
    // The first case shows the least that passes as a reply: two identifier bytes and 0x80 for the
    // response flag, then two more bytes, well short of a 12-byte header.
    const std::vector<Case> cases = {
        {"garbage after the identifier",
         [](const Bytes& query) { return Bytes{query[0], query[1], 0x80, 0xad, 0xbe}; }},
        {"a record cut short",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(192, 0, 2, 1)});
             // Takes away two of the four address bytes, while the record's length field still
             // says four.
             reply.resize(reply.size() - 2);
             return reply;
         }},
        {"an answer count beyond the records",
         [](const Bytes& query) {
             Bytes reply = replyTo(query, {aRecord(192, 0, 2, 1)});
             // Byte 7 is the low half of the answer count: two records are announced and one is
             // there, so the parser runs out of data.
             reply[7] = 2;
             return reply;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", [&c](const ReceivedQuery& query) {
            return Actions{ResponderAction::sendRaw(c.reply(query.message))};
        });

        const auto reply = exchangeOne(responder.address("udp"));

        ASSERT_FALSE(reply);
        // Only the start is compared, because what follows the colon depends on how the parsing
        // failed.
        EXPECT_TRUE(reply.error().text().starts_with("read udp " + serverOf(responder) + ": invalid reply: "))
            << reply.error().text();
    }
}

TEST(UdpSession, FailuresOfReachingTheServer)
{
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    std::uint16_t gonePort = 0;
    {
        // A port that was just free and is again.
        LoopbackResponder gone("127.0.0.1", answerWithAddress);
        // The port number outlives the responder, which is destroyed at the end of this block. Its
        // socket closes then, and a datagram to the port is refused.
        gonePort = gone.port();
    }
    const std::string silentPort = std::to_string(silent.port());
    const std::string gone = "127.0.0.1:" + std::to_string(gonePort);
    struct Case {
        std::string what;
        std::string address;
        // Nanoseconds, so that 2s, 200ms, 0ns and -1ns all convert to it without loss.
        std::chrono::nanoseconds timeout;
        std::string error;  // the whole text, or its start when it ends in "..."
    };
    const std::vector<Case> cases = {
        {"a silent server", silent.address("udp"), 200ms, "read udp 127.0.0.1:" + silentPort + ": timed out"},
        {"no time at all", silent.address("udp"), 0ns, "connect udp 127.0.0.1:" + silentPort + ": timed out"},
        {"less than none", silent.address("udp"), -1ns, "connect udp 127.0.0.1:" + silentPort + ": timed out"},
        {"no time for a host name", "udp://localhost:" + silentPort, 0ns,
         "connect udp localhost:" + silentPort + ": timed out"},
        // The refusal comes back to a connected socket as an error on reading.
        {"nobody listening", "udp://" + gone, 2s, "read udp " + gone + ": connection refused"},
        {"a host name that cannot be looked up", "udp://no-such-host.invalid", 2s,
         "resolving hostname: no-such-host.invalid: ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = exchangeOne(c.address, c.timeout);
        ASSERT_FALSE(reply);
        // The dots are cut off and the rest compared as a prefix, since the wording of a failed
        // lookup comes from the system and differs between platforms.
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(reply.error().text().starts_with(c.error.substr(0, c.error.size() - 3))) << reply.error().text();
        } else {
            EXPECT_EQ(reply.error().text(), c.error);
        }
    }
    // One query also means that no copy went out within the 200 ms of the silent server's case.
    // The two cases without time must fail before anything is sent.
    EXPECT_EQ(silent.queries().size(), 1u);  // only the silent server's own case sent anything
}

// `count` distinct questions for A records.
std::vector<Question> manyQuestions(int count)
{
    std::vector<Question> questions;
    for (int index = 0; index < count; ++index) questions.push_back({"q" + std::to_string(index) + ".example", RecordType::A});
    return questions;
}

TEST(UdpSession, AReplyToAnotherSocketOfThePoolIsNotTaken)
{
    // Each query's reply goes first to the port that an earlier query came
    // from, another socket of the pool, with a wrong address; then to its
    // own port with the right one.
    std::vector<std::uint16_t> ports;
    LoopbackResponder responder("127.0.0.1", [&ports](const ReceivedQuery& query) {
        Actions actions;
        // Finds the first recorded port that differs from this query's own. There is none for the
        // first query, which therefore gets only the right reply.
        const auto other = std::ranges::find_if(ports, [&query](std::uint16_t port) { return port != query.sourcePort; });
        if (other != ports.end()) {
            // Identifier, question and sender are all right for this query; only the receiving
            // socket is wrong. A session that matched replies across the whole pool would take
            // this address.
            actions.push_back(ResponderAction::sendToPort(replyTo(query.message, {aRecord(198, 51, 100, 7)}), *other));
            // Gives the misdirected reply time to be read first, so that a session which accepts
            // it would do so before the right one arrives.
            actions.push_back(ResponderAction::delay(50ms));
        }
        ports.push_back(query.sourcePort);
        actions.push_back(ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)})));
        return actions;
    });

    const auto replies = exchangeAll(responder.address("udp"), manyQuestions(24), 3s);

    for (const auto& reply : replies) {
        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(firstAddress(*reply), answerAddress);
    }
    // Guards the test itself: had all queries come from one port, no misdirected reply would have
    // been sent and the checks above would prove nothing.
    EXPECT_GT(std::set(ports.begin(), ports.end()).size(), 1u);
}

TEST(UdpSession, QueriesGoFromTheSocketsOfAPoolAtRandom)
{
    // One loop's pool holds the run's share of the ports: all of them for a
    // run of one loop, a sixty-fourth for a run of 64.
    struct Case {
        std::size_t loops;
        int queries;
        // The lower bound catches a session that favours a few sockets. The upper one is the
        // number of queries in the first case, and in the second the size of the pool, 1024 / 64 =
        // 16.
        std::size_t fewestPorts;
        std::size_t mostPorts;
    };
    const std::vector<Case> cases = {
        // 400 draws among 1024 slots: about 330 distinct.
        {1, 400, 280, 400},
        // 200 draws among 16 slots: every one, or all but one or two.
        {64, 200, 14, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loops);
        LoopbackResponder responder("127.0.0.1", answerWithAddress);
        auto server = dns::parseServerAddress(responder.address("udp"));
        ASSERT_TRUE(server) << server.error().text();
        Limits limits;
        limits.timeout = 5s;
        // Only the share is set here: the test runs a single loop in both cases, and this number
        // alone tells the session how small its pool must be.
        limits.loops = c.loops;
        net::Loop loop;
        // Built directly so that the test controls the limits. The literal can be dereferenced
        // because the responder's address has a numeric host; a host name would need a lookup
        // first.
        UdpSession session(loop, *server, {net::Endpoint{*server->literal, server->port}}, limits,
                           std::make_shared<UdpPacing>());

        const auto replies = askAll(loop, session, manyQuestions(c.queries));

        for (const auto& reply : replies) ASSERT_TRUE(reply) << reply.error().text();
        std::set<std::uint16_t> ports;
        // A set, so queries sharing a port count once and its size is the number of different
        // sockets used.
        for (const ReceivedQuery& query : responder.queries()) ports.insert(query.sourcePort);
        EXPECT_GE(ports.size(), c.fewestPorts);
        EXPECT_LE(ports.size(), c.mostPorts);
    }
}

TEST(UdpSession, AHostNameIsLookedUpThroughTheSystem)
{
    LoopbackResponder responder("127.0.0.1", answerWithAddress);
    const auto reply = exchangeOne("udp://localhost:" + std::to_string(responder.port()));
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(firstAddress(*reply), answerAddress);
}

}  // namespace
}  // namespace ovelund::session
