// DNS over TCP and over TLS through the session a loop runs, against
// servers in the test process and the dnsdist test server: queries
// pipelined on shared connections, replies in any order, servers that close
// connections or break the protocol, time limits, and the failures of
// reaching the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dns/message.h"
#include "dns/query.h"
#include "dns/server_address.h"
#include "dns/wire.h"
#include "net/loop.h"
#include "session/connection_budget.h"
#include "session/stream/stream_session.h"
#include "support/dns_reply.h"
#include "support/dnsdist_server.h"
#include "support/loopback_responder.h"
#include "support/session_exchange.h"
#include "support/test_certificates.h"
#include "support/test_roots.h"
#include "support/tls_test_server.h"

namespace ovelund::session {
namespace {

using dns::Bytes;
using dns::RecordType;
using ovelund::testing::aRecord;
using ovelund::testing::answeringInReverse;
using ovelund::testing::certificates;
using ovelund::testing::frameOf;
using ovelund::testing::LoopbackResponder;
using ovelund::testing::ReceivedQuery;
using ovelund::testing::replyTo;
using ovelund::testing::ResponderAction;
using ovelund::testing::testRoots;
using ovelund::testing::TlsTestServer;
using Actions = std::vector<ResponderAction>;
using Records = std::vector<Bytes>;
using namespace std::chrono_literals;

// The server's address and the endpoints a session is made with.
struct Server {
    dns::ServerAddress address;
    std::vector<net::Endpoint> endpoints;
};

Server serverAt(const std::string& address)
{
    auto parsed = dns::parseServerAddress(address);
    // No lookup happens here: the one endpoint is made from the literal address, so a host name is
    // refused with an exception.
    if (!parsed || !parsed->literal) throw std::invalid_argument("not an address with an IP: " + address);
    return Server{*parsed, {net::Endpoint{*parsed->literal, parsed->port}}};
}

// By default a session has a single connection with room for 100 queries, so tests that name no
// numbers see their queries share one connection.
Limits limitsOf(std::chrono::nanoseconds timeout, std::size_t connections = 1, std::size_t perConnection = 100)
{
    Limits limits;
    limits.timeout = timeout;
    limits.connections = connections;
    limits.inFlightPerConnection = perConnection;
    return limits;
}

// "q17.example": the index a question's name carries, and back.
std::string nameFor(std::size_t index) { return "q" + std::to_string(index) + ".example"; }

// Reads the index back from the name in wire form, where byte 0 is the length of the first label.
// For "q17.example" that is 3, byte 1 is 'q', and the loop reads bytes 2 and 3: 1, then 1 * 10 + 7
// = 17. A name that does not start with 'q', or a message without exactly one question, has no
// index.
std::optional<std::size_t> indexAsked(const Bytes& query)
{
    auto message = dns::parseMessage(query);
    if (!message || message->questions.size() != 1) return std::nullopt;
    const Bytes& name = message->questions[0].name;
    if (name.size() < 3 || name[1] != 'q') return std::nullopt;
    std::size_t index = 0;
    for (std::size_t i = 2; i < 1u + name[0]; ++i) index = index * 10 + static_cast<std::size_t>(name[i] - '0');
    return index;
}

// An address of its own for each index.
Bytes addressFor(std::size_t index)
{
    return {10, 0, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xff)};
}

Actions answerWithOwnAddress(const ReceivedQuery& query)
{
    // A name without an index, such as host.example, is answered like index 0, with 10.0.0.0.
    const std::size_t index = indexAsked(query.message).value_or(0);
    const Bytes address = addressFor(index);
    return {ResponderAction::send(replyTo(query.message, {aRecord(address[0], address[1], address[2], address[3])}))};
}

std::vector<Question> numberedQuestions(std::size_t count)
{
    std::vector<Question> questions;
    for (std::size_t i = 0; i < count; ++i) questions.push_back({nameFor(i), RecordType::A});
    return questions;
}

// A reply without answers gives empty bytes, which equal no address a test expects, so the
// comparison fails instead of reading past the end.
Bytes firstAddress(const dns::Message& reply) { return reply.answers.empty() ? Bytes{} : reply.answers[0].data; }

// Asks the questions at once through one session on a loop of its own, run
// in this thread until every question has its outcome; the outcomes in the
// order asked. Each outcome must come once, and never from within query().
class SessionRun {
public:
    explicit SessionRun(const Server& server, const Limits& limits, const tls::TrustedRoots* roots = nullptr)
        : session_(std::make_unique<StreamSession>(loop_, server.address, server.endpoints, limits, roots))
    {
    }

    void ask(const Question& question) { ask([&](Done done) { session_->query(question, std::move(done)); }); }

    // Hands the session a query that already has its deadline. That gives one query a limit other
    // than the session's own, which ask cannot do.
    void resume(const Question& question, std::chrono::nanoseconds timeLeft)
    {
        auto asked = dns::questionFor(question.name, question.type);
        ASSERT_TRUE(asked);
        ask([&](Done done) {
            session_->resume(PendingQuery{question, *asked, loop_.now() + timeLeft, {}, std::move(done)});
        });
    }

    std::vector<Result<dns::Message>> run()
    {
        // A lost query fails the test instead of holding it up.
        auto guard = loop_.at(loop_.now() + 60s, [this] { loop_.stop(); });
        // The loop is stopped by the last outcome. With nothing outstanding no outcome would come,
        // and the loop would run until the guard stops it after 60 s.
        if (unanswered_ > 0) {
            EXPECT_TRUE(loop_.run());
        }
        // Left in place, the guard would still be due on this loop and would stop a later run.
        loop_.cancel(guard);
        return outcomes();
    }

    // What came so far.
    std::vector<Result<dns::Message>> outcomes()
    {
        // The outcomes are moved out, so a second call would find the answered ones already
        // emptied. A question without an outcome becomes the error "never answered", which keeps
        // each position equal to the order asked.
        std::vector<Result<dns::Message>> results;
        for (auto& outcome : outcomes_) {
            results.push_back(outcome ? std::move(*outcome) : ovelund::fail("never answered"));
        }
        return results;
    }

    net::Loop& loop() { return loop_; }
    // Destroys the session alone; the loop stays usable, so a test can run it on and see whether
    // anything still fires.
    void endSession() { session_.reset(); }

private:
    // Both ways of asking pass through here. The caller's function gets the callback to hand to
    // the session, and inQuery_ is set only while that function runs, so a callback that comes
    // before it returns is caught.
    template <class Asking>
    void ask(Asking asking)
    {
        // The slot is taken before the query is handed over, and the callback keeps its index.
        // Replies in any order thus land in the order asked, and a filled slot shows a second
        // answer.
        const std::size_t index = outcomes_.size();
        outcomes_.emplace_back();
        ++unanswered_;
        inQuery_ = true;
        asking([this, index](Result<dns::Message> outcome) {
            EXPECT_FALSE(inQuery_) << "answered from within query()";
            EXPECT_FALSE(outcomes_[index]) << "answered twice";
            outcomes_[index] = std::move(outcome);
            // Counts down to the last outcome and ends the loop there, so run returns as soon as
            // all are in.
            if (--unanswered_ == 0) loop_.stop();
        });
        inQuery_ = false;
    }

    // Declared before the session so that it is destroyed after it: members go in reverse order,
    // and the session was made on this loop.
    net::Loop loop_;
    std::unique_ptr<StreamSession> session_;
    std::vector<std::optional<Result<dns::Message>>> outcomes_;
    std::size_t unanswered_ = 0;
    bool inQuery_ = false;
};

// All questions are asked before the loop runs, so the session has the whole batch before any
// reply can be handled.
std::vector<Result<dns::Message>> askAll(const Server& server, const std::vector<Question>& questions,
                                         const Limits& limits, const tls::TrustedRoots* roots = nullptr)
{
    SessionRun run(server, limits, roots);
    for (const Question& question : questions) run.ask(question);
    return run.run();
}

Result<dns::Message> askOne(const Server& server, const Limits& limits, const tls::TrustedRoots* roots = nullptr)
{
    return askAll(server, {{"host.example", RecordType::A}}, limits, roots).front();
}

// Every outcome is the reply to its own question.
void expectOwnReplies(const std::vector<Result<dns::Message>>& replies)
{
    // Position i must have been asked for nameFor(i), as numberedQuestions does, because the
    // expected address comes from the position alone. A reply given to the wrong query shows up as
    // another index's address.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ASSERT_TRUE(replies[i]) << i << ": " << replies[i].error().text();
        EXPECT_EQ(firstAddress(*replies[i]), addressFor(i)) << i;
    }
}

// Gives the numbers of the connections that carried at least one query; one that was opened but
// never used does not appear. The tests expect the numbering to start at 1.
std::set<std::size_t> connectionsSeen(const LoopbackResponder& responder)
{
    std::set<std::size_t> seen;
    for (const ReceivedQuery& query : responder.queries()) seen.insert(query.connection);
    return seen;
}

std::string endpointOf(const LoopbackResponder& responder) { return "127.0.0.1:" + std::to_string(responder.port()); }

// The identifier is the first two bytes of a DNS message, the high byte first.
std::uint16_t identifierOf(const Bytes& message) { return dns::readU16(message, 0); }

// Works on its own copy, so the message passed in keeps its identifier.
Bytes withIdentifier(Bytes message, std::uint16_t identifier)
{
    dns::setIdentifier(message, identifier);
    return message;
}

// A port that was just free and is again: nobody listens there.
std::uint16_t closedPort()
{
    LoopbackResponder gone("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    return gone.port();
}

TEST(StreamSession, PipelinesQueriesOnOneConnectionAndTakesRepliesInAnyOrder)
{
    struct Case {
        std::string name;
        testing::ResponderHandler handler;
    };
    // The reversing handler is given 50, the number of questions asked below. Since each question
    // has an address of its own, matching replies by arrival order would fail the second case.
    const std::vector<Case> cases = {
        {"in order", answerWithOwnAddress},
        {"in reverse", answeringInReverse(50, answerWithOwnAddress)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", c.handler);

        const auto replies = askAll(serverAt(responder.address("tcp")), numberedQuestions(50), limitsOf(10s));

        expectOwnReplies(replies);
        EXPECT_EQ(responder.queries().size(), 50u);
        EXPECT_EQ(connectionsSeen(responder), std::set<std::size_t>{1});
    }
}

TEST(StreamSession, SpreadsQueriesOverConnectionsAsTheyComeWithinItsBudget)
{
    // Another connection while each has a few outstanding, no more than the
    // bound, and no more than a run starts with.
    struct Case {
        std::size_t queries;
        std::size_t connections;
        std::size_t perConnection;
        std::size_t used;
    };
    // In the second case 2 * 100 queries can be in flight, so 100 of the 300 wait for room and no
    // third connection opens. In the third, eight connections are allowed but the budget's
    // starting number holds. The last shows that three queries are too few to open a second one.
    for (const Case& c : {Case{15, 4, 10, 4}, Case{300, 2, 100, 2}, Case{40, 8, 100, ConnectionBudget::start},
                          Case{3, 8, 100, 1}}) {
        SCOPED_TRACE(std::to_string(c.queries) + " queries, " + std::to_string(c.connections) + " connections");
        LoopbackResponder responder("127.0.0.1", answerWithOwnAddress);

        const auto replies = askAll(serverAt(responder.address("tcp")), numberedQuestions(c.queries),
                                    limitsOf(10s, c.connections, c.perConnection));

        expectOwnReplies(replies);
        EXPECT_EQ(connectionsSeen(responder).size(), c.used);
    }
}

TEST(StreamSession, AnswersEachQueryOverEitherFamily)
{
    for (const std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        // Without IPv6 on the machine that round is passed over, and the test still counts for
        // IPv4.
        if (host == "::1" && !LoopbackResponder::ipv6Available()) continue;
        LoopbackResponder responder(host, [](const ReceivedQuery& query) {
            auto message = dns::parseMessage(query.message);
            const RecordType type = message && !message->questions.empty() ? message->questions[0].type : RecordType{};
            // The handler tells the three queries apart by record type, so replies can be built
            // without looking at names. The records here take 4000 * 16 = 64000 bytes, against the
            // 65535 that a frame's two-byte length can state.
            if (type == RecordType::TXT) {
                // 4000 records of 16 bytes: a reply near the largest a frame holds.
                return Actions{ResponderAction::send(replyTo(query.message, std::vector(4000, aRecord(192, 0, 2, 9))))};
            }
            if (type == RecordType::AAAA) {
                // The low four bits of the flags are the response code, so 3 there says that the
                // name does not exist.
                return Actions{ResponderAction::send(replyTo(query.message, {}, ovelund::testing::responseFlags | 3))};
            }
            return Actions{ResponderAction::send(replyTo(query.message, {aRecord(192, 0, 2, 1)}))};
        });

        const auto replies = askAll(serverAt(responder.address("tcp")),
                                    {{"host.example", RecordType::A},
                                     {"big.example", RecordType::TXT},
                                     {"nx.example", RecordType::AAAA}},
                                    limitsOf(10s));

        ASSERT_TRUE(replies[0]) << replies[0].error().text();
        EXPECT_EQ(firstAddress(*replies[0]), (Bytes{192, 0, 2, 1}));
        ASSERT_TRUE(replies[1]) << replies[1].error().text();
        EXPECT_EQ(replies[1]->answers.size(), 4000u);
        // An error code is a reply, not a failure.
        ASSERT_TRUE(replies[2]) << replies[2].error().text();
        EXPECT_EQ(replies[2]->header.responseCode(), 3);
    }
}

TEST(StreamSession, ReadsAReplyThatArrivesInPieces)
{
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        // A frame is a two-byte length followed by the message. The cuts at 1 and 7 split the
        // length itself and then leave five bytes of the message, so the reader must keep partial
        // state across both parts. The pauses make it likely that each piece is read by itself.
        const Bytes frame = frameOf(replyTo(query.message, {aRecord(192, 0, 2, 1)}));
        return Actions{
            ResponderAction::sendRaw(Bytes(frame.begin(), frame.begin() + 1)),  // half the length
            ResponderAction::delay(30ms),
            ResponderAction::sendRaw(Bytes(frame.begin() + 1, frame.begin() + 7)),
            ResponderAction::delay(30ms),
            ResponderAction::sendRaw(Bytes(frame.begin() + 7, frame.end())),
        };
    });

    const auto reply = askOne(serverAt(responder.address("tcp")), limitsOf(10s));

    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(firstAddress(*reply), (Bytes{192, 0, 2, 1}));
}

TEST(StreamSession, RepliesThatBreakTheProtocolFailTheirQuery)
{
    struct Case {
        std::string name;
        // A plain function pointer is enough, because none of the lambdas below captures anything.
        Actions (*answer)(const ReceivedQuery&);
        // After "read tcp 127.0.0.1:<port>: "; "<id>" stands for the query's
        // identifier, "<other>" for it with its top bit flipped. The whole
        // text, or its start when it ends in "...".
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another identifier",
         [](const ReceivedQuery& query) {
             return Actions{ResponderAction::send(withIdentifier(replyTo(query.message, {aRecord(192, 0, 2, 1)}),
                                                                 identifierOf(query.message) ^ 0x8000))};
         },
         "reply identifier <other> does not match the query's <id>"},
        {"the query sent back",
         [](const ReceivedQuery& query) { return Actions{ResponderAction::send(query.message)}; },
         "message with identifier <id> is not a response"},
        {"another question",
         [](const ReceivedQuery& query) {
             // The reply is built from a query for another name but under the asked identifier, so
             // the question is the only thing that does not match.
             auto other = dns::buildQuery("other.example", RecordType::A, identifierOf(query.message));
             return Actions{ResponderAction::send(replyTo(*other, {aRecord(192, 0, 2, 1)}))};
         },
         "reply with identifier <id> asks another question"},
        {"garbage after the identifier",
         [](const ReceivedQuery& query) {
             // The identifier is right but only five bytes come, fewer than the 12 of a DNS
             // header, so the message fails to parse before its question can be compared.
             return Actions{ResponderAction::send(Bytes{query.message[0], query.message[1], 0x80, 0xad, 0xbe})};
         },
         "invalid reply: message of 5 bytes is shorter than a header"},
        {"a record cut short",
         [](const ReceivedQuery& query) {
             Bytes reply = replyTo(query.message, {aRecord(192, 0, 2, 1)});
             // Takes away half of the four address bytes at the end, while the record still states
             // a length of four.
             reply.resize(reply.size() - 2);
             return Actions{ResponderAction::send(reply)};
         },
         "invalid reply: ..."},
        {"an answer count beyond the records",
         [](const ReceivedQuery& query) {
             Bytes reply = replyTo(query.message, {aRecord(192, 0, 2, 1)});
             // Bytes 6 and 7 of the header hold the number of answers, high byte first. This makes
             // it 2 while one record follows, so parsing runs out of data at the second.
             reply[7] = 2;
             return Actions{ResponderAction::send(reply)};
         },
         "invalid reply: ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", [&c](const ReceivedQuery& query) { return c.answer(query); });

        const auto reply = askOne(serverAt(responder.address("tcp")), limitsOf(10s));

        ASSERT_FALSE(reply);
        const auto queries = responder.queries();
        ASSERT_EQ(queries.size(), 1u);  // not sent again
        // The identifier is not known beforehand, so it is read from the query the server received
        // and then put into the expected text. For identifier 5, "<other>" becomes 32773, that is
        // 5 with 0x8000 flipped.
        const std::uint16_t asked = identifierOf(queries[0].message);
        std::string reason = c.reason;
        if (auto at = reason.find("<other>"); at != std::string::npos) reason.replace(at, 7, std::to_string(asked ^ 0x8000));
        if (auto at = reason.find("<id>"); at != std::string::npos) reason.replace(at, 4, std::to_string(asked));
        const std::string expected = "read tcp " + endpointOf(responder) + ": " + reason;
        // The three dots are cut off and the rest compared as a prefix, which leaves the parser's
        // own wording out of the test.
        if (expected.ends_with("...")) {
            EXPECT_TRUE(reply.error().text().starts_with(expected.substr(0, expected.size() - 3))) << reply.error().text();
        } else {
            EXPECT_EQ(reply.error().text(), expected);
        }
    }
}

TEST(StreamSession, AFaultAmongManyQueriesEndsTheConnectionAndTheOthersGoOnAnother)
{
    // The first connection answers its first query with an identifier that
    // matches nothing; the next answers as it should.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        if (query.connection == 1) {
            // Flips the lowest bit. Even if another waiting query had that identifier, the reply
            // would still carry the wrong question for it, so it cannot pass as an answer.
            return Actions{ResponderAction::send(withIdentifier(replyTo(query.message), identifierOf(query.message) ^ 1))};
        }
        return answerWithOwnAddress(query);
    });

    const auto replies = askAll(serverAt(responder.address("tcp")), numberedQuestions(20), limitsOf(10s));

    // The first connection's queries go again in two halves, each on a
    // connection of its own.
    expectOwnReplies(replies);
    // One connection ended by the fault and one for each half of ten make three. Sending every
    // query again by itself would show 21.
    EXPECT_EQ(connectionsSeen(responder), (std::set<std::size_t>{1, 2, 3}));
}

TEST(StreamSession, QueriesAServerLeftUnansweredWhenItClosedGoAgainOnAnotherConnection)
{
    // Closes every connection after ten replies, with the rest of the
    // pipelined queries unread.
    auto served = std::make_shared<std::map<std::size_t, int>>();
    LoopbackResponder responder("127.0.0.1", [served](const ReceivedQuery& query) {
        Actions actions = answerWithOwnAddress(query);
        // The count is kept for each connection number, so a new connection starts again from
        // zero. The close is queued after the tenth reply, which is therefore sent first.
        if (++(*served)[query.connection] == 10) actions.push_back(ResponderAction::close());
        return actions;
    });

    const auto replies = askAll(serverAt(responder.address("tcp")), numberedQuestions(100), limitsOf(10s));

    expectOwnReplies(replies);
    // At ten replies a connection, 100 queries need at least 100 / 10 = 10. More are allowed,
    // because closing a TCP connection with unread data can reset it and lose replies still on
    // their way.
    EXPECT_GE(connectionsSeen(responder).size(), 10u);
}

TEST(StreamSession, AConnectionTheServerClosedWhileIdleIsReplacedByTheNextQuery)
{
    // Closes each connection after its one reply; the next query comes once
    // the close has been seen, and finds no connection to go on.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        Actions actions = answerWithOwnAddress(query);
        actions.push_back(ResponderAction::close());
        return actions;
    });
    // The session is driven by hand here: SessionRun stops its loop once everything asked has an
    // outcome, which would leave no idle time between the first reply and the second query.
    net::Loop loop;
    const Server server = serverAt(responder.address("tcp"));
    StreamSession session(loop, server.address, server.endpoints, limitsOf(5s), nullptr);
    std::vector<Result<dns::Message>> replies;
    const auto answered = [&](Result<dns::Message> reply) {
        replies.push_back(std::move(reply));
        // The second reply ends the loop; after the first it must go on, so that the close is seen
        // and the next query can be sent.
        if (replies.size() == 2) loop.stop();
    };
    session.query({nameFor(0), RecordType::A}, [&](Result<dns::Message> reply) {
        answered(std::move(reply));
        // The 100 ms pause gives the server's close time to arrive. Asking straight from the
        // callback could put the query on the connection that is about to end.
        loop.at(loop.now() + 100ms, [&] { session.query({nameFor(1), RecordType::A}, answered); });
    });
    // Ends the loop if a reply never comes. The check of the connections then fails, where the
    // loop would otherwise hang.
    loop.at(loop.now() + 10s, [&] { loop.stop(); });
    ASSERT_TRUE(loop.run());

    expectOwnReplies(replies);
    EXPECT_EQ(connectionsSeen(responder), (std::set<std::size_t>{1, 2}));
}

TEST(StreamSession, AQueryAloneOnTwoConnectionsThatEndUnderItFailsWithTheirCause)
{
    struct Case {
        std::string name;
        std::size_t bytesSent;  // of the reply's frame, before the close
    };
    // The three cuts fall at different states of the reader: nothing read, half of the two-byte
    // length, and the length with 18 bytes of the message. All must give the same error.
    for (const Case& c : {Case{"before the reply", 0}, Case{"inside the length", 1}, Case{"inside the message", 20}}) {
        SCOPED_TRACE(c.name);
        LoopbackResponder responder("127.0.0.1", [&c](const ReceivedQuery& query) {
            const Bytes frame = frameOf(replyTo(query.message, {aRecord(192, 0, 2, 1)}));
            return Actions{
                ResponderAction::sendRaw(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.bytesSent))),
                ResponderAction::close()};
        });

        const auto reply = askOne(serverAt(responder.address("tcp")), limitsOf(10s));

        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(),
                  "read tcp " + endpointOf(responder) + ": connection closed before the whole reply arrived");
        // Sent once, then once more alone on a connection of its own: a
        // connection can end for another reason, but not twice.
        EXPECT_EQ(responder.queries().size(), 2u);
        EXPECT_EQ(connectionsSeen(responder).size(), 2u);
    }
}

TEST(StreamSession, ALateReplyToAnExpiredQueryIsPassedOver)
{
    // The first query's reply comes after its time is up; the second's
    // follows on the same connection and must still be taken.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        // Only the first query's reply is held back, and 300 ms is well past the 100 ms that query
        // is given below. The [0] takes the one send action out of the list.
        if (indexAsked(query.message) == 0) return Actions{ResponderAction::delay(300ms), answerWithOwnAddress(query)[0]};
        return answerWithOwnAddress(query);
    });
    SessionRun run(serverAt(responder.address("tcp")), limitsOf(5s));
    // Goes in through resume for its short limit; the second query keeps the session's 5 s, so
    // only the first can expire.
    run.resume({nameFor(0), RecordType::A}, 100ms);
    run.ask({nameFor(1), RecordType::A});

    const auto replies = run.run();

    ASSERT_FALSE(replies[0]);
    EXPECT_EQ(replies[0].error().text(), "read tcp " + endpointOf(responder) + ": timed out");
    ASSERT_TRUE(replies[1]) << replies[1].error().text();
    EXPECT_EQ(firstAddress(*replies[1]), addressFor(1));
    // Still one connection: a reply that comes too late is not treated as a fault, which would
    // have ended the connection and sent the second query on another.
    EXPECT_EQ(connectionsSeen(responder), std::set<std::size_t>{1});
}

TEST(StreamSession, TheTimeLimitHoldsFromTheQueryOnWaitingForRoomIncluded)
{
    // One query at a time on one connection, each reply 200 ms after its
    // query: the second query waits 200 ms for room, and its reply would
    // come 400 ms after it was asked, past its limit of 300 ms.
    LoopbackResponder responder("127.0.0.1", [](const ReceivedQuery& query) {
        return Actions{ResponderAction::delay(200ms), answerWithOwnAddress(query)[0]};
    });

    const auto start = std::chrono::steady_clock::now();
    // The last two numbers allow one connection with one query in flight, which is what makes the
    // second query wait. Were its time counted from when it is sent, its reply would come after
    // 200 ms and be in time.
    const auto replies = askAll(serverAt(responder.address("tcp")), numberedQuestions(2), limitsOf(300ms, 1, 1));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE(replies[0]) << replies[0].error().text();
    ASSERT_FALSE(replies[1]);
    EXPECT_EQ(replies[1].error().text(), "read tcp " + endpointOf(responder) + ": timed out");
    // A wide bound, so that a slow machine does not fail the test, yet far below the 60 s guard
    // that would end a run whose query never expired.
    EXPECT_LT(elapsed, 2s);
}

TEST(StreamSession, FailuresOfReachingTheServer)
{
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    const std::string silentServer = endpointOf(silent);
    const std::string gone = "127.0.0.1:" + std::to_string(closedPort());
    struct Case {
        std::string what;
        std::string address;
        std::chrono::nanoseconds timeout;
        std::string error;
        // Set only where the limit itself ends the query, so that the test can also ask that the
        // failure does not come too early.
        bool waitsOutTheLimit = false;
    };
    // The word before the address tells how far the query got: "read" once it was sent and the
    // reply awaited, "connect" when the time was up or the server refused before that. A limit of
    // zero or less fails with "connect".
    const std::vector<Case> cases = {
        {"a silent server", silent.address("tcp"), 200ms, "read tcp " + silentServer + ": timed out", true},
        {"no time at all", silent.address("tcp"), 0ns, "connect tcp " + silentServer + ": timed out"},
        {"less than none", silent.address("tcp"), -1ns, "connect tcp " + silentServer + ": timed out"},
        {"nobody listening", "tcp://" + gone, 2s, "connect tcp " + gone + ": connection refused"},
        {"nobody listening over TLS", "tls://" + gone, 2s, "connect tcp " + gone + ": connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Server server = serverAt(c.address);
        const auto start = std::chrono::steady_clock::now();
        // Trusted roots are given only for the TLS address; the plain TCP ones get none.
        const auto reply = askOne(server, limitsOf(c.timeout), server.address.scheme == dns::Scheme::tls ? &testRoots() : nullptr);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().text(), c.error);
        if (c.waitsOutTheLimit) {
            EXPECT_GE(elapsed, c.timeout);
        }
        // The refused cases have a limit of 2 s, so this also shows that a refusal is reported
        // when it happens and not when the time runs out.
        EXPECT_LT(elapsed, 2s);
    }
    EXPECT_EQ(silent.queries().size(), 1u);  // only the silent server's own case sent anything
}

TEST(StreamSession, TriesTheEndpointsInOrderAndReportsTheFirstOnesFailure)
{
    LoopbackResponder responder("127.0.0.1", answerWithOwnAddress);
    const auto loopback = parseIpAddress("127.0.0.1");
    ASSERT_TRUE(loopback);
    const net::Endpoint refusing{*loopback, closedPort()};
    const net::Endpoint refusingToo{*loopback, closedPort()};
    const net::Endpoint answering{*loopback, responder.port()};
    // The address keeps naming the answering server while the endpoints are replaced below, so
    // where the session connects depends on the list alone.
    Server server = serverAt(responder.address("tcp"));

    // The refused first endpoint must cost the queries nothing: all three are answered through the
    // second.
    server.endpoints = {refusing, answering};
    const auto reached = askAll(server, numberedQuestions(3), limitsOf(5s));
    expectOwnReplies(reached);

    server.endpoints = {refusing, refusingToo};
    const auto refused = askOne(server, limitsOf(5s));
    ASSERT_FALSE(refused);
    // Both endpoints fail, and the error names the first one's address and port, not that of the
    // last one tried.
    EXPECT_EQ(refused.error().text(), "connect tcp " + net::endpointText(refusing) + ": connection refused");
}

TEST(StreamSession, AQueryThatCannotBeFramedFailsWithoutSending)
{
    LoopbackResponder responder("127.0.0.1", answerWithOwnAddress);
    // A DNS label holds at most 63 bytes and a whole name 255, so a label of 300 cannot be put
    // into a question.
    const std::string tooLong(300, 'a');
    // The expected text is taken from questionFor itself, so the test asks that the session passes
    // that error on unchanged and does not depend on its wording.
    const auto expected = dns::questionFor(tooLong, RecordType::A);
    ASSERT_FALSE(expected);

    const auto replies = askAll(serverAt(responder.address("tcp")), {{tooLong, RecordType::A}, {nameFor(1), RecordType::A}},
                                limitsOf(5s));

    ASSERT_FALSE(replies[0]);
    EXPECT_EQ(replies[0].error().text(), expected.error().text());
    ASSERT_TRUE(replies[1]) << replies[1].error().text();
    // Only the well-formed query reached the server, and the failed one beside it did not hold it
    // up. SessionRun also checks that the failure came after query() had returned.
    EXPECT_EQ(responder.queries().size(), 1u);
}

TEST(StreamSession, AHostNameIsLookedUpThroughTheSystem)
{
    LoopbackResponder responder("127.0.0.1", answerWithOwnAddress);
    const std::string port = std::to_string(responder.port());
    // The address has no literal IP, which serverAt would refuse, so this goes through a helper
    // that takes the address as text.
    const auto reply = testing::exchangeOne("tcp://localhost:" + port);
    ASSERT_TRUE(reply) << reply.error().text();
    for (const std::int64_t timeout : {0, -1}) {
        const auto refused = testing::exchangeOne("tcp://localhost:" + port, std::chrono::nanoseconds(timeout));
        ASSERT_FALSE(refused);
        // The error names localhost and not an IP address, unlike the failures of sessions that
        // start from endpoints.
        EXPECT_EQ(refused.error().text(), "connect tcp localhost:" + port + ": timed out");
    }
}

TEST(StreamSession, EndingTheSessionCallsNoCallbackAndLeavesNothingBehind)
{
    LoopbackResponder silent("127.0.0.1", [](const ReceivedQuery&) { return Actions{}; });
    // Two connections with room for five each let 2 * 5 = 10 of the 20 queries go out, and the
    // other ten wait. Both kinds must be dropped quietly when the session ends.
    SessionRun run(serverAt(silent.address("tcp")), limitsOf(200ms, 2, 5));
    for (const Question& question : numberedQuestions(20)) run.ask(question);
    // Until the queries are out and some wait for room; then the session
    // goes, and the loop runs past every deadline it had.
    run.loop().at(run.loop().now() + 50ms, [&] { run.endSession(); });
    // The session goes at 50 ms and its deadlines lie at about 200 ms, so stopping at 400 ms gives
    // a leftover timer time to fire and be noticed.
    run.loop().at(run.loop().now() + 400ms, [&] { run.loop().stop(); });
    EXPECT_TRUE(run.loop().run());

    for (const auto& outcome : run.outcomes()) {
        ASSERT_FALSE(outcome);
        // This text comes from outcomes() for a slot that no callback filled, so any call, even
        // one with an error, would fail here.
        EXPECT_EQ(outcome.error().text(), "never answered");
    }
    EXPECT_EQ(silent.queries().size(), 10u);
}

// Over TLS, against a server in the test process that serves one query per
// connection, then closes it.

Records answerWithAddress(const Bytes& query) { return {frameOf(replyTo(query, {aRecord(192, 0, 2, 1)}))}; }

TEST(StreamSessionOverTls, SendsTheQueryAndGivesTheHostNameOnlyByServerNameIndication)
{
    struct Case {
        std::string host;
        std::string serverName;
    };
    TlsTestServer server(certificates().localhost, answerWithAddress);
    for (const Case& c : {Case{"localhost", "localhost"}, Case{"127.0.0.1", ""}}) {
        SCOPED_TRACE(c.host);
        auto address = dns::parseServerAddress(server.address(c.host));
        ASSERT_TRUE(address);
        const auto loopback = parseIpAddress("127.0.0.1");
        // Built by hand because serverAt refuses localhost. The name stays in the address, for the
        // handshake, while the endpoint says where to connect.
        const Server target{*address, {net::Endpoint{*loopback, server.port()}}};

        const auto reply = askOne(target, limitsOf(5s), &testRoots());

        ASSERT_TRUE(reply) << reply.error().text();
        EXPECT_EQ(firstAddress(*reply), (Bytes{192, 0, 2, 1}));
        // One server serves both cases, so the last connection is the one this case made.
        const auto seen = server.connections().back();
        EXPECT_EQ(seen.serverName, c.serverName);
        EXPECT_EQ(identifierOf(seen.query), reply->header.identifier);
        EXPECT_EQ(seen.version, "TLS1.3");
    }
}

TEST(StreamSessionOverTls, TakesTls12ButNothingOlder)
{
    // The GnuTLS priority string drops every protocol version and adds back just one, so the
    // server can agree to nothing but TLS 1.2.
    TlsTestServer tls12(certificates().localhost, answerWithAddress, "NORMAL:-VERS-ALL:+VERS-TLS1.2");
    const auto reply = askOne(serverAt(tls12.address()), limitsOf(5s), &testRoots());
    ASSERT_TRUE(reply) << reply.error().text();
    EXPECT_EQ(tls12.connections().back().version, "TLS1.2");

    TlsTestServer tls11(certificates().localhost, answerWithAddress, "NORMAL:-VERS-ALL:+VERS-TLS1.1");
    const auto refused = askOne(serverAt(tls11.address()), limitsOf(5s), &testRoots());
    ASSERT_FALSE(refused);
    // Only the start is compared, since the rest depends on how the handshake broke off.
    EXPECT_TRUE(refused.error().text().starts_with("handshake tls 127.0.0.1:" + std::to_string(tls11.port()) + ": "))
        << refused.error().text();
}

TEST(StreamSessionOverTls, CertificatesThatDoNotPassFailTheHandshake)
{
    struct Case {
        std::string name;
        const testing::CertificateAndKey& certificate;
    };
    // Each certificate fails for a different reason: the name, the issuer, or the use it was
    // issued for. The server would answer the query, so the refusal can only come from the
    // client's side.
    const std::vector<Case> cases = {
        {"another name", certificates().otherName},
        {"an untrusted CA", certificates().untrusted},
        {"a client's certificate", certificates().clientOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(c.certificate, answerWithAddress);

        const auto reply = askOne(serverAt(server.address()), limitsOf(5s), &testRoots());

        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().text().starts_with("handshake tls 127.0.0.1:" + std::to_string(server.port()) +
                                                     ": certificate verification failed: "))
            << reply.error().text();
    }
}

TEST(StreamSessionOverTls, RepliesThatCannotBeUsedAreErrors)
{
    struct Case {
        std::string name;
        Records (*answer)(const Bytes& query);
        // An empty reason marks the case that must succeed.
        std::string reason;  // the start of what follows "read tls 127.0.0.1:<port>: "
    };
    const std::vector<Case> cases = {
        {"pieces", [](const Bytes& query) {
             const Bytes frame = frameOf(replyTo(query, {aRecord(192, 0, 2, 1)}));
             // The cuts at 1 and 9 split the two-byte length and then the message, as in the plain
             // TCP test, but here the pieces pass through the TLS layer first.
             return Records{Bytes(frame.begin(), frame.begin() + 1), Bytes(frame.begin() + 1, frame.begin() + 9),
                            Bytes(frame.begin() + 9, frame.end())};
         }, ""},
        {"another identifier",
         [](const Bytes& query) {
             // Flips a bit in the identifier's low byte, so the reply differs from the query in
             // nothing but that.
             return Records{frameOf(withIdentifier(replyTo(query, {aRecord(192, 0, 2, 1)}), identifierOf(query) ^ 0x80))};
         },
         "reply identifier"},
        {"closed inside the length",
         [](const Bytes& query) { return Records{Bytes{frameOf(replyTo(query))[0]}}; },
         "connection closed before the whole reply arrived"},
        {"closed inside the message",
         [](const Bytes& query) {
             const Bytes frame = frameOf(replyTo(query, {aRecord(192, 0, 2, 1)}));
             // The length still promises the whole message, but its last three bytes never come,
             // and the server closes after this one reply.
             return Records{Bytes(frame.begin(), frame.end() - 3)};
         },
         "connection closed before the whole reply arrived"},
        {"not a message",
         [](const Bytes& query) { return Records{frameOf(Bytes{query[0], query[1], 0xde, 0xad})}; }, "invalid reply: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsTestServer server(certificates().localhost, c.answer);

        const auto reply = askOne(serverAt(server.address()), limitsOf(5s), &testRoots());

        // Success is checked here and the loop goes on, because the error text below is there only
        // for a failed reply.
        if (c.reason.empty()) {
            ASSERT_TRUE(reply) << reply.error().text();
            continue;
        }
        ASSERT_FALSE(reply);
        const std::string start = "read tls 127.0.0.1:" + std::to_string(server.port()) + ": " + c.reason;
        EXPECT_TRUE(reply.error().text().starts_with(start)) << reply.error().text();
    }
}

// Over TLS against the dnsdist test server: many queries on each connection.

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

TEST(StreamSessionOverTls, PipelinesQueriesOnSharedConnections)
{
    SKIP_WITHOUT_DNSDIST();
    testing::DnsdistOptions options;
    options.tls = certificates().localhost;
    auto dnsdist = testing::DnsdistServer::start(options);
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    std::vector<Question> questions;
    // With two connections of 100 each, at least 100 of these questions must wait until replies
    // make room.
    for (std::size_t i = 0; i < 300; ++i) questions.push_back({std::to_string(i) + ".bench.ovelund.test", RecordType::A});
    questions.push_back({"missing.ovelund.test", RecordType::A});

    // The limit applies to every question from the moment it is asked, so the whole batch, waiting
    // included, has 5 s.
    const auto replies = askAll(serverAt(dnsdist->tlsAddress()), questions, limitsOf(5s, 2, 100), &testRoots());

    // Stops one short of the end, where the question for the missing name stands. The bench names
    // share one address, so expectOwnReplies, which wants a different one for each index, does not
    // fit here.
    for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
        ASSERT_TRUE(replies[i]) << i << ": " << replies[i].error().text();
        EXPECT_EQ(firstAddress(*replies[i]), (Bytes{192, 0, 2, 100})) << i;
    }
    ASSERT_TRUE(replies.back()) << replies.back().error().text();
    // Code 3 says that the name does not exist. It arrives as a reply with that code and not as an
    // error, as over plain TCP.
    EXPECT_EQ(replies.back()->header.responseCode(), 3);
}

}  // namespace
}  // namespace ovelund::session
