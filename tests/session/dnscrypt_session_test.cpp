// DNSCrypt through the session a loop runs, against a resolver in the test
// process that serves a certificate over plain DNS and answers sealed
// queries as it is told: replies taken, datagrams waited past, replies that
// do not open, resends, the hand-over to TCP, time limits, and the
// certificate asked for again after queries without replies.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dns/wire.h"
#include "session/dnscrypt/dnscrypt_session.h"
#include "support/dns_reply.h"
#include "support/dnscrypt_test_resolver.h"
#include "support/loopback_responder.h"

namespace ovelund::session {
namespace {

using namespace std::chrono_literals;
using dns::Bytes;
using testing::DnscryptTestResolver;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::ResponderAction;

constexpr std::string_view providerName = "2.dnscrypt-cert.test";

enum class Behaviour {
    answer,
    strayDatagramFirst,  // garbage, then the reply
    otherKey,            // sealed with a key that is not the certificate's
    noPadding,
    dropFirstCopy,
    truncatedOverUdp,    // and answered over TCP
    earlierReplyFirst,   // the reply to the query before (no longer waited for), then the reply
    silent,
};

// A DNSCrypt resolver with one certificate, valid now, for the XSalsa20 box.
class FakeResolver {
public:
    std::array<std::uint8_t, dnscryptKeySize> providerKey() const { return keys_.providerKey(); }

    std::vector<ResponderAction> answer(const ReceivedQuery& query)
    {
        if (!DnscryptTestResolver::isSealed(query.message)) {
            ++certificateQueries;
            return {ResponderAction::send(keys_.certificateReply(query.message))};
        }
        const unsigned copy = ++sealedQueries;
        const auto opened = keys_.open(query.message);
        if (!opened) return {};
        const Bytes reply = testing::replyTo(opened->message, {testing::aRecord(192, 0, 2, 1)});
        switch (behaviour.load()) {
        case Behaviour::answer: return {send(reply, *opened)};
        case Behaviour::strayDatagramFirst: return {ResponderAction::sendRaw(Bytes(80, 0x42)), send(reply, *opened)};
        case Behaviour::otherKey: return {send(reply, *opened, Seal::otherKey)};
        case Behaviour::noPadding: return {send(reply, *opened, Seal::unpadded)};
        case Behaviour::dropFirstCopy:
            if (copy == 1) return {};
            return {send(reply, *opened)};
        case Behaviour::truncatedOverUdp:
            if (query.transport == testing::Transport::udp) {
                return {send(testing::replyTo(opened->message, {}, testing::responseFlags | testing::truncatedFlag),
                             *opened)};
            }
            return {send(reply, *opened)};
        case Behaviour::earlierReplyFirst: {
            std::vector<ResponderAction> actions;
            if (earlier_) actions.push_back(send(testing::replyTo(earlier_->message, {testing::aRecord(192, 0, 2, 9)}), *earlier_));
            earlier_ = opened;
            actions.push_back(send(reply, *opened));
            return actions;
        }
        case Behaviour::silent: return {};
        }
        return {};
    }

    std::atomic<Behaviour> behaviour{Behaviour::answer};
    std::atomic<unsigned> certificateQueries{0};
    std::atomic<unsigned> sealedQueries{0};

private:
    using Seal = DnscryptTestResolver::Seal;

    ResponderAction send(Bytes message, const DnscryptTestResolver::OpenedQuery& query, Seal how = Seal::padded) const
    {
        return ResponderAction::send(keys_.seal(std::move(message), query, how));
    }

    DnscryptTestResolver keys_;
    std::optional<DnscryptTestResolver::OpenedQuery> earlier_;
};

// A session of its own towards the resolver, on a loop of its own.
class DnscryptSessionTest : public ::testing::Test {
protected:
    DnscryptSessionTest()
        : responder_("127.0.0.1", [this](const ReceivedQuery& query) { return resolver_.answer(query); })
    {
    }

    std::unique_ptr<DnscryptSession> sessionWith(std::chrono::nanoseconds timeout)
    {
        auto keys = DnscryptKeyPair::generate();
        EXPECT_TRUE(keys);
        Limits limits;
        limits.timeout = timeout;
        const net::Endpoint server{*parseIpAddress("127.0.0.1"), responder_.port()};
        return std::make_unique<DnscryptSession>(
            loop_, DnscryptProvider{resolver_.providerKey(), std::string(providerName)},
            std::vector<net::Endpoint>{server}, limits, std::move(*keys));
    }

    // Asks `count` questions at once and runs the loop until all are answered.
    std::vector<Result<dns::Message>> ask(DnscryptSession& session, std::size_t count)
    {
        std::vector<std::optional<Result<dns::Message>>> outcomes(count);
        std::size_t unanswered = count;
        for (std::size_t i = 0; i < count; ++i) {
            session.query({"host" + std::to_string(i) + ".example", dns::RecordType::A},
                          [&, i](Result<dns::Message> reply) {
                              outcomes[i] = std::move(reply);
                              if (--unanswered == 0) loop_.stop();
                          });
        }
        EXPECT_TRUE(loop_.run());
        std::vector<Result<dns::Message>> results;
        for (auto& outcome : outcomes) results.push_back(outcome ? std::move(*outcome) : ovelund::fail("never answered"));
        return results;
    }

    std::string server() const { return "127.0.0.1:" + std::to_string(responder_.port()); }

    FakeResolver resolver_;
    LoopbackResponder responder_;
    net::Loop loop_;
};

TEST_F(DnscryptSessionTest, TakesTheReplySealedForTheQueryOrSaysWhyNot)
{
    struct Case {
        std::string name;
        Behaviour behaviour;
        std::string error;  // empty: answered with the address
    };
    const std::vector<Case> cases = {
        {"answered", Behaviour::answer, ""},
        {"a stray datagram is waited past", Behaviour::strayDatagramFirst, ""},
        {"a dropped copy is sent again", Behaviour::dropFirstCopy, ""},
        {"truncated, asked again over TCP", Behaviour::truncatedOverUdp, ""},
        {"a reply to a query answered already is waited past", Behaviour::earlierReplyFirst, ""},
        {"sealed with another key", Behaviour::otherKey, "read udp " + server() + ": reply does not decrypt"},
        {"without padding", Behaviour::noPadding, "read udp " + server() + ": reply without padding"},
        {"no reply", Behaviour::silent, "read udp " + server() + ": timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resolver_.behaviour = c.behaviour;
        resolver_.sealedQueries = 0;
        auto session = sessionWith(c.behaviour == Behaviour::silent ? 300ms : 3s);
        // The session's sockets outlive a query: the next one can be sent a
        // late reply to the one before.
        if (c.behaviour == Behaviour::earlierReplyFirst) {
            ASSERT_TRUE(ask(*session, 1).front());
        }
        const auto outcome = ask(*session, 1).front();
        if (!c.error.empty()) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(outcome) << outcome.error().text();
        ASSERT_EQ(outcome->answers.size(), 1u);
        EXPECT_EQ(outcome->answers[0].data, (Bytes{192, 0, 2, 1}));
    }
}

TEST_F(DnscryptSessionTest, FetchesTheCertificateOnceAndAgainAfterQueriesWithoutReplies)
{
    auto session = sessionWith(300ms);
    for (const auto& outcome : ask(*session, 5)) EXPECT_TRUE(outcome) << outcome.error().text();
    for (const auto& outcome : ask(*session, 2)) EXPECT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(resolver_.certificateQueries, 1u);

    resolver_.behaviour = Behaviour::silent;
    for (const auto& outcome : ask(*session, 3)) EXPECT_FALSE(outcome);
    resolver_.behaviour = Behaviour::answer;
    for (const auto& outcome : ask(*session, 2)) EXPECT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(resolver_.certificateQueries, 2u);
}

TEST_F(DnscryptSessionTest, MoreQueriesAtOnceThanOneSocketCarriesAreEachAnsweredWithTheirOwnReply)
{
    auto session = sessionWith(3s);
    // The replies come back in whatever order the responder's threads send them.
    const std::size_t count = 2 * DnscryptSession::queriesPerSocket + 3;
    for (const auto& outcome : ask(*session, count)) EXPECT_TRUE(outcome) << outcome.error().text();
    // More when a slow machine let a reply come after the query's first copy
    // was due again.
    EXPECT_GE(resolver_.sealedQueries, count);
    // Again, on the sockets the first ones left.
    for (const auto& outcome : ask(*session, count)) EXPECT_TRUE(outcome) << outcome.error().text();
}

TEST_F(DnscryptSessionTest, AResolverThatGoesAwayFailsTheQueriesSentToIt)
{
    resolver_.behaviour = Behaviour::silent;
    auto gone = std::make_unique<LoopbackResponder>(
        "127.0.0.1", [this](const ReceivedQuery& query) { return resolver_.answer(query); });
    const std::uint16_t port = gone->port();
    auto keys = DnscryptKeyPair::generate();
    ASSERT_TRUE(keys);
    Limits limits;
    limits.timeout = 3s;
    DnscryptSession session(loop_, DnscryptProvider{resolver_.providerKey(), std::string(providerName)},
                            {net::Endpoint{*parseIpAddress("127.0.0.1"), port}}, limits, std::move(*keys));
    // Once the queries are out, well before their second copies: the system
    // then refuses those, on the socket they share, and tells the next read
    // or write on it, whichever comes first.
    loop_.at(loop_.now() + 100ms, [&] { gone.reset(); });
    const std::string refused = "udp 127.0.0.1:" + std::to_string(port) + ": connection refused";
    const auto outcomes = ask(session, 3);
    ASSERT_FALSE(outcomes[0]);
    const std::string cause = outcomes[0].error().text();
    EXPECT_TRUE(cause == "read " + refused || cause == "write " + refused) << cause;
    for (const auto& outcome : outcomes) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text(), cause);
    }
    EXPECT_EQ(resolver_.certificateQueries, 1u);
}

TEST_F(DnscryptSessionTest, ACertificateThatDoesNotComeFailsTheQueriesWaitingForIt)
{
    LoopbackResponder nobody("127.0.0.1", [](const ReceivedQuery&) { return std::vector<ResponderAction>{}; });
    auto keys = DnscryptKeyPair::generate();
    ASSERT_TRUE(keys);
    Limits limits;
    limits.timeout = 300ms;
    DnscryptSession silent(loop_, DnscryptProvider{resolver_.providerKey(), std::string(providerName)},
                           {net::Endpoint{*parseIpAddress("127.0.0.1"), nobody.port()}}, limits, std::move(*keys));
    const std::string cause =
        "dnscrypt certificate: read udp 127.0.0.1:" + std::to_string(nobody.port()) + ": timed out";
    for (const auto& outcome : ask(silent, 3)) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text(), cause);
    }
}

}  // namespace
}  // namespace ovelund::session
