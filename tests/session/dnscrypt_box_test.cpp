// Queries sealed and replies opened as a resolver holding the certificate's
// secret key sees and makes them, with both encryptions; the padding sizes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "session/dnscrypt/dnscrypt_box.h"

namespace ovelund::session {
namespace {

using dns::Bytes;

// Stands at the front of a reply made by seal(). Clients compare these eight characters in the
// clear, ahead of any decryption, so the test can spoil one without touching the box behind it.
constexpr std::string_view resolverMagic = "r6fnvWj8";
// Length of the clear text ahead of the box in a sealed query: client magic, client public key,
// client nonce half, in that order. open() takes its offsets from the same three sizes.
constexpr std::size_t queryHeader = dnscryptMagicSize + dnscryptKeySize + dnscryptClientNonceSize;

// The resolver's side of one certificate.
struct Resolver {
    DnscryptCipher cipher;
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> secretKey{};
    DnscryptCertificate certificate;

    // Sodium is initialised ahead of the key pair, which needs its random source. One key pair
    // call serves both encryptions, since both agree on keys over Curve25519.
    explicit Resolver(DnscryptCipher chosen) : cipher(chosen)
    {
        EXPECT_TRUE(initialiseSodium());
        certificate.cipher = chosen;
        crypto_box_keypair(certificate.resolverKey.data(), secretKey.data());
        certificate.clientMagic = {'c', 'l', 'i', 'e', 'n', 't', '!', '!'};
    }

    // The plain text of a sealed query, padding included; empty when it does not open.
    Bytes open(const Bytes& sealed) const
    {
        // A query's nonce is the client's half followed by zeros. The array starts zeroed, so
        // copying the half to its front completes it.
        std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
        std::copy_n(sealed.begin() + dnscryptMagicSize + dnscryptKeySize, dnscryptClientNonceSize, nonce.begin());
        // Needs a query at least as long as the header and the authenticator together, as the
        // sizes are unsigned and a shorter one would wrap round.
        Bytes plain(sealed.size() - queryHeader - crypto_box_MACBYTES);
        const std::uint8_t* clientKey = sealed.data() + dnscryptMagicSize;
        // The client's public key comes out of the query itself; with the resolver's secret key it
        // gives the shared key. The crypto_box sizes hold for the XChaCha20 functions too: a
        // 24-byte nonce and a 16-byte authenticator.
        const int opened =
            cipher == DnscryptCipher::xchacha20poly1305
                ? crypto_box_curve25519xchacha20poly1305_open_easy(plain.data(), sealed.data() + queryHeader,
                                                                   sealed.size() - queryHeader, nonce.data(),
                                                                   clientKey, secretKey.data())
                : crypto_box_open_easy(plain.data(), sealed.data() + queryHeader, sealed.size() - queryHeader,
                                       nonce.data(), clientKey, secretKey.data());
        return opened == 0 ? plain : Bytes{};
    }

    // A reply to the client's key, for the client's nonce half, its plain text as given.
    Bytes seal(const Bytes& plain, const DnscryptKeyPair& client, const DnscryptClientNonce& clientNonce) const
    {
        std::array<std::uint8_t, crypto_box_NONCEBYTES> nonce{};
        std::ranges::copy(clientNonce, nonce.begin());
        // Not zero, so a client that filled the second half with zeros, as in a query, would fail
        // to decrypt. It has to take the whole nonce from the reply.
        nonce.back() = 0x5a;  // the resolver's half
        // Made at its full size first: growing it from the magic trips a
        // false bounds warning of g++ 12 once it optimises.
        Bytes reply(resolverMagic.size() + nonce.size());
        std::ranges::copy(resolverMagic, reply.begin());
        std::ranges::copy(nonce, reply.begin() + static_cast<std::ptrdiff_t>(resolverMagic.size()));
        // No padding is added here: the caller passes it in, which lets the cases below leave it
        // out or get it wrong.
        Bytes sealed(plain.size() + crypto_box_MACBYTES);
        const int made =
            cipher == DnscryptCipher::xchacha20poly1305
                ? crypto_box_curve25519xchacha20poly1305_easy(sealed.data(), plain.data(), plain.size(), nonce.data(),
                                                              client.publicKey().data(), secretKey.data())
                : crypto_box_easy(sealed.data(), plain.data(), plain.size(), nonce.data(), client.publicKey().data(),
                                  secretKey.data());
        EXPECT_EQ(made, 0);
        reply.insert(reply.end(), sealed.begin(), sealed.end());
        return reply;
    }
};

// Padding as DNSCrypt has it: one 0x80, then zeros. The 0x80 is there even with no zeros, so a
// message grows by at least one byte.
Bytes padded(Bytes message, std::size_t zeros)
{
    message.push_back(0x80);
    message.insert(message.end(), zeros, 0);
    return message;
}

// For both encryptions, one query is sealed and then read back with the resolver's secret key, and
// replies are opened with the same box and nonce. The failing replies differ from a good one in
// one respect, so the failure reported shows which check refused them.
TEST(DnscryptBox, SealsQueriesAndOpensOnlyRepliesSealedForThem)
{
    for (DnscryptCipher cipher : {DnscryptCipher::xsalsa20poly1305, DnscryptCipher::xchacha20poly1305}) {
        SCOPED_TRACE(static_cast<int>(cipher));
        const Resolver resolver(cipher);
        auto client = DnscryptKeyPair::generate();
        ASSERT_TRUE(client) << client.error().text();
        auto box = DnscryptBox::make(**client, resolver.certificate);
        ASSERT_TRUE(box) << box.error().text();

        // A 17-byte DNS query: the 12-byte header with id 0x1234 and one question, then the root
        // name, type A and class IN.
        const Bytes query{0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
        const DnscryptClientNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const Bytes sealed = (*box)->seal(query, nonce, 256);
        EXPECT_TRUE(std::ranges::equal(Bytes(sealed.begin(), sealed.begin() + dnscryptMagicSize),
                                       resolver.certificate.clientMagic));
        EXPECT_TRUE(std::ranges::equal(
            Bytes(sealed.begin() + dnscryptMagicSize, sealed.begin() + dnscryptMagicSize + dnscryptKeySize),
            (*client)->publicKey()));
        // 17 bytes of query, the 0x80 and 238 zeros make the 256 asked for.
        EXPECT_EQ(resolver.open(sealed), padded(query, 256 - query.size() - 1));

        const Bytes message{0x12, 0x34, 0x81, 0x80, 0, 1};
        DnscryptClientNonce otherNonce = nonce;
        // A reply sealed under this nonce is sound in itself and differs from the query's by one
        // bit. It must be refused by comparing the nonce half, hence notForTheQuery and not
        // doesNotDecrypt.
        otherNonce[0] ^= 1;
        Bytes otherMagic = resolver.seal(padded(message, 10), **client, nonce);
        otherMagic[0] = 'x';
        Bytes tampered = resolver.seal(padded(message, 10), **client, nonce);
        // The last byte belongs to the box, so magic and nonce still match and the authenticator
        // is what fails.
        tampered.back() ^= 1;
        // Same encryption but a key pair of its own; its replies carry the right magic and nonce
        // and fail at decryption.
        const Resolver stranger(cipher);

        struct Case {
            std::string name;
            Bytes reply;
            Bytes opensTo;  // when it opens
            std::optional<DnscryptOpenFailure> failure;
        };
        // Padding is taken off from the end, zeros first and then one 0x80, so zeros in front of
        // that 0x80 belong to the message.
        const Bytes endsInZeros{0x12, 0x34, 0, 0};
        // The failures follow the order of the checks: length, magic and nonce, then decryption,
        // then padding. The case without padding has an 0x80 inside the message, but its last byte
        // is 1, so that 0x80 must not pass for padding.
        const std::vector<Case> cases = {
            {"sealed for the query", resolver.seal(padded(message, 10), **client, nonce), message, {}},
            {"padding of the 0x80 alone", resolver.seal(padded(message, 0), **client, nonce), message, {}},
            {"a message ending in zeros keeps them", resolver.seal(padded(endsInZeros, 3), **client, nonce),
             endsInZeros, {}},
            {"for another nonce", resolver.seal(padded(message, 10), **client, otherNonce), {},
             DnscryptOpenFailure::notForTheQuery},
            {"without the resolver magic", otherMagic, {}, DnscryptOpenFailure::notForTheQuery},
            {"too short to hold a sealed message", Bytes(resolverMagic.begin(), resolverMagic.end()), {},
             DnscryptOpenFailure::notForTheQuery},
            {"tampered with", tampered, {}, DnscryptOpenFailure::doesNotDecrypt},
            {"sealed by another resolver key", stranger.seal(padded(message, 10), **client, nonce), {},
             DnscryptOpenFailure::doesNotDecrypt},
            {"without padding", resolver.seal(message, **client, nonce), {}, DnscryptOpenFailure::badPadding},
            {"zeros alone", resolver.seal(Bytes(16, 0), **client, nonce), {}, DnscryptOpenFailure::badPadding},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto opened = (*box)->open(c.reply, nonce);
            if (c.failure) {
                ASSERT_FALSE(opened);
                EXPECT_EQ(opened.error(), *c.failure);
            } else {
                ASSERT_TRUE(opened);
                EXPECT_EQ(*opened, c.opensTo);
            }
        }
    }
}

TEST(DnscryptBox, PadsToBlocksOf64WithinTheLimitOfThePadding)
{
    struct Case {
        // In bytes, but for extra, which counts further blocks of 64 wished for on top of the
        // smallest size that fits.
        std::size_t query, minimum, extra, padded;
    };
    // The larger of the minimum and the query with its 0x80 is rounded up to 64; extra blocks are
    // then added while the padding stays within 256 bytes. For {10, 0, 9}, 11 rounds up to 64 and
    // nine blocks would give 640. At 256 the padding is 246, and the next block would make it 310,
    // so 256 is the answer.
    const std::vector<Case> cases = {
        {17, 256, 0, 256},  // the smallest query over UDP
        {63, 0, 0, 64},     // room for the 0x80
        {64, 0, 0, 128},    // none left: a block more
        {300, 256, 0, 320},
        {40, 0, 3, 256},    // 216 bytes of padding
        {40, 0, 4, 256},    // a fourth block would take it past 256
        {40, 256, 1, 256},  // the minimum leaves no room
        {10, 0, 9, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.query) + " " + std::to_string(c.minimum) + " " + std::to_string(c.extra));
        EXPECT_EQ(dnscryptPaddedSize(c.query, c.minimum, c.extra), c.padded);
    }
}

}  // namespace
}  // namespace ovelund::session
