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
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "dns/wire.h"
#include "session/dnscrypt_session.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"

namespace ovelund::session {
namespace {

using namespace std::chrono_literals;
using dns::Bytes;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::ResponderAction;

constexpr std::string_view providerName = "2.dnscrypt-cert.test";
constexpr std::array<std::uint8_t, 8> clientMagic{'c', 'l', 'i', 'e', 'n', 't', 'm', 'g'};

enum class Behaviour {
    answer,
    strayDatagramFirst,  // garbage, then the reply
    otherKey,            // sealed with a key that is not the certificate's
    noPadding,
    dropFirstCopy,
    truncatedOverUdp,    // and answered over TCP
    silent,
};

// A DNSCrypt resolver with one certificate, valid now, for the XSalsa20 box.
class FakeResolver {
public:
    FakeResolver()
    {
        EXPECT_TRUE(initialiseSodium());
        crypto_sign_keypair(providerPublic_.data(), providerSecret_.data());
        crypto_box_keypair(resolverPublic_.data(), resolverSecret_.data());
        crypto_box_keypair(otherPublic_.data(), otherSecret_.data());
    }

    std::array<std::uint8_t, dnscryptKeySize> providerKey() const { return providerPublic_; }

    std::vector<ResponderAction> answer(const ReceivedQuery& query)
    {
        if (!std::equal(clientMagic.begin(), clientMagic.end(), query.message.begin())) {
            ++certificateQueries;
            Bytes data{static_cast<std::uint8_t>(certificate().size())};
            const Bytes bytes = certificate();
            data.insert(data.end(), bytes.begin(), bytes.end());
            return {ResponderAction::send(testing::replyTo(query.message, {{dns::RecordType::TXT, data}}))};
        }
        const unsigned copy = ++sealedQueries;
        const auto opened = openQuery(query.message);
        if (!opened) return {};
        const auto& [dnsQuery, clientKey, nonce] = *opened;
        const Bytes reply = testing::replyTo(dnsQuery, {testing::aRecord(192, 0, 2, 1)});
        switch (behaviour.load()) {
        case Behaviour::answer: return {send(reply, clientKey, nonce)};
        case Behaviour::strayDatagramFirst:
            return {ResponderAction::sendRaw(Bytes(80, 0x42)), send(reply, clientKey, nonce)};
        case Behaviour::otherKey: return {send(reply, clientKey, nonce, true, true)};
        case Behaviour::noPadding: return {send(reply, clientKey, nonce, false)};
        case Behaviour::dropFirstCopy:
            if (copy == 1) return {};
            return {send(reply, clientKey, nonce)};
        case Behaviour::truncatedOverUdp:
            if (query.transport == testing::Transport::udp) {
                return {send(testing::replyTo(dnsQuery, {}, testing::responseFlags | testing::truncatedFlag),
                             clientKey, nonce)};
            }
            return {send(reply, clientKey, nonce)};
        case Behaviour::silent: return {};
        }
        return {};
    }

    std::atomic<Behaviour> behaviour{Behaviour::answer};
    std::atomic<unsigned> certificateQueries{0};
    std::atomic<unsigned> sealedQueries{0};

private:
    struct OpenedQuery {
        Bytes message;
        std::array<std::uint8_t, dnscryptKeySize> clientKey;
        std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce;  // the client's half, then zeros
    };

    Bytes certificate() const
    {
        Bytes signedPart(resolverPublic_.begin(), resolverPublic_.end());
        signedPart.insert(signedPart.end(), clientMagic.begin(), clientMagic.end());
        const auto now = static_cast<std::uint32_t>(std::time(nullptr));
        for (std::uint32_t value : {1u, now - 60, now + 3600}) {
            for (int shift = 24; shift >= 0; shift -= 8) signedPart.push_back(static_cast<std::uint8_t>(value >> shift));
        }
        Bytes bytes{'D', 'N', 'S', 'C', 0, 1, 0, 0};
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, signedPart.data(), signedPart.size(), providerSecret_.data());
        bytes.insert(bytes.end(), signature.begin(), signature.end());
        bytes.insert(bytes.end(), signedPart.begin(), signedPart.end());
        return bytes;
    }

    std::optional<OpenedQuery> openQuery(const Bytes& sealed) const
    {
        constexpr std::size_t header = dnscryptMagicSize + dnscryptKeySize + dnscryptClientNonceSize;
        if (sealed.size() < header + crypto_box_MACBYTES) return std::nullopt;
        OpenedQuery opened{};
        std::copy_n(sealed.begin() + dnscryptMagicSize, dnscryptKeySize, opened.clientKey.begin());
        std::copy_n(sealed.begin() + dnscryptMagicSize + dnscryptKeySize, dnscryptClientNonceSize,
                    opened.nonce.begin());
        Bytes plain(sealed.size() - header - crypto_box_MACBYTES);
        if (crypto_box_open_easy(plain.data(), sealed.data() + header, sealed.size() - header, opened.nonce.data(),
                                 opened.clientKey.data(), resolverSecret_.data()) != 0)
            return std::nullopt;
        while (!plain.empty() && plain.back() == 0) plain.pop_back();
        if (plain.empty() || plain.back() != 0x80) return std::nullopt;
        plain.pop_back();
        opened.message = std::move(plain);
        return opened;
    }

    ResponderAction send(Bytes message, const std::array<std::uint8_t, dnscryptKeySize>& clientKey,
                         std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce, bool padded = true,
                         bool otherKey = false) const
    {
        if (padded) {
            message.push_back(0x80);
            while (message.size() % 64 != 0) message.push_back(0);
        }
        std::fill(nonce.begin() + dnscryptClientNonceSize, nonce.end(), 0x77);  // the resolver's half
        Bytes reply{'r', '6', 'f', 'n', 'v', 'W', 'j', '8'};
        reply.insert(reply.end(), nonce.begin(), nonce.end());
        Bytes sealed(message.size() + crypto_box_MACBYTES);
        const int made = crypto_box_easy(sealed.data(), message.data(), message.size(), nonce.data(),
                                         clientKey.data(), otherKey ? otherSecret_.data() : resolverSecret_.data());
        EXPECT_EQ(made, 0);
        reply.insert(reply.end(), sealed.begin(), sealed.end());
        return ResponderAction::send(std::move(reply));
    }

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> providerPublic_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> providerSecret_{};
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> resolverPublic_{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> resolverSecret_{};
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> otherPublic_{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> otherSecret_{};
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
        {"sealed with another key", Behaviour::otherKey, "read udp " + server() + ": reply does not decrypt"},
        {"without padding", Behaviour::noPadding, "read udp " + server() + ": reply without padding"},
        {"no reply", Behaviour::silent, "read udp " + server() + ": timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resolver_.behaviour = c.behaviour;
        resolver_.sealedQueries = 0;
        auto session = sessionWith(c.behaviour == Behaviour::silent ? 300ms : 3s);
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
