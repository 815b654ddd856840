/*
 * Seals DNS queries into DNSCrypt datagrams and opens the replies to them with libsodium. A box is
 * made once from the client's key pair and a certificate: that fixes the cipher and works out the
 * shared key, which seal() and open() then only read. Both ciphers have the same key, nonce and
 * tag sizes, so the offsets are computed once and only the libsodium call differs. The caller
 * picks a nonce for each query and a size from dnscryptPaddedSize(); a reply is matched to its
 * query by that nonce before it is decrypted.
 */
#include "session/dnscrypt/dnscrypt_box.h"

#include <algorithm>

namespace ovelund::session {
namespace {

constexpr std::array<std::uint8_t, dnscryptMagicSize> resolverMagic{'r', '6', 'f', 'n', 'v', 'W', 'j', '8'};
constexpr std::size_t nonceSize = crypto_box_NONCEBYTES;
constexpr std::size_t macSize = crypto_box_MACBYTES;
constexpr std::size_t paddingBlock = 64;
constexpr std::uint8_t paddingStart = 0x80;
// Resolvers drop queries with more padding than this.
constexpr std::size_t maxPadding = 256;

// The buffers and offsets below are sized by the crypto_box constants for both ciphers. Were a
// size to differ, the xchacha20 calls would read or write outside them, so the build stops
// instead.
static_assert(nonceSize == crypto_box_curve25519xchacha20poly1305_NONCEBYTES);
static_assert(macSize == crypto_box_curve25519xchacha20poly1305_MACBYTES);
static_assert(dnscryptKeySize == crypto_box_BEFORENMBYTES);

std::array<std::uint8_t, nonceSize> fullNonce(const DnscryptClientNonce& clientNonce)
{
    // The braces matter: the copy fills only the first half, and the resolver must arrive at the
    // same zeros in the second.
    std::array<std::uint8_t, nonceSize> nonce{};
    std::ranges::copy(clientNonce, nonce.begin());
    return nonce;
}

}  // namespace

Result<std::unique_ptr<DnscryptKeyPair>> DnscryptKeyPair::generate()
{
    if (auto ready = initialiseSodium(); !ready) return std::unexpected(ready.error());
    // The constructor is private, out of reach of std::make_unique.
    std::unique_ptr<DnscryptKeyPair> pair(new DnscryptKeyPair());
    crypto_box_keypair(pair->publicKey_.data(), pair->secretKey_.bytes().data());
    return pair;
}

Result<std::unique_ptr<DnscryptBox>> DnscryptBox::make(const DnscryptKeyPair& client,
                                                       const DnscryptCertificate& certificate)
{
    std::unique_ptr<DnscryptBox> box(new DnscryptBox());
    box->cipher_ = certificate.cipher;
    box->clientMagic_ = certificate.clientMagic;
    box->clientPublicKey_ = client.publicKey();
    box->validUntil_ = certificate.validUntil;
    // The X25519 exchange is done once here, so each query and reply costs only the symmetric
    // cipher. The call must match the certificate's cipher, for the two derive different keys from
    // the same pair.
    const int computed =
        certificate.cipher == DnscryptCipher::xchacha20poly1305
            ? crypto_box_curve25519xchacha20poly1305_beforenm(box->sharedKey_.bytes().data(),
                                                               certificate.resolverKey.data(),
                                                               client.secretKey().data())
            : crypto_box_beforenm(box->sharedKey_.bytes().data(), certificate.resolverKey.data(),
                                  client.secretKey().data());
    // libsodium refuses a resolver key of low order, with which the shared secret would come out
    // the same whatever the client's key.
    if (computed != 0) return fail("the resolver key is unusable");
    return box;
}

dns::Bytes DnscryptBox::seal(std::span<const std::uint8_t> query, const DnscryptClientNonce& nonce,
                             std::size_t paddedSize) const
{
    const std::size_t headerSize = dnscryptMagicSize + dnscryptKeySize + dnscryptClientNonceSize;
    // The header is 8 + 32 + 12 = 52 bytes and the tag 16, so a query padded to 256 goes out as
    // 324 bytes. The zero fill is also the padding after the 0x80.
    dns::Bytes sealed(headerSize + macSize + paddedSize, 0);
    auto out = std::ranges::copy(clientMagic_, sealed.begin()).out;
    out = std::ranges::copy(clientPublicKey_, out).out;
    std::ranges::copy(nonce, out);
    // The padded query goes where its cipher text ends, and is sealed in
    // place (libsodium allows the two to overlap): no buffer of its own.
    std::uint8_t* cipherText = sealed.data() + headerSize;
    std::uint8_t* padded = cipherText + macSize;
    std::ranges::copy(query, padded);
    // Needs paddedSize to be at least one more than the query's size, or this writes past the end;
    // dnscryptPaddedSize() reserves that byte.
    padded[query.size()] = paddingStart;
    const auto full = fullNonce(nonce);
    // Sealing in memory of our own cannot fail.
    if (cipher_ == DnscryptCipher::xchacha20poly1305) {
        crypto_box_curve25519xchacha20poly1305_easy_afternm(cipherText, padded, paddedSize, full.data(),
                                                            sharedKey_.bytes().data());
    } else {
        crypto_box_easy_afternm(cipherText, padded, paddedSize, full.data(), sharedKey_.bytes().data());
    }
    return sealed;
}

std::optional<DnscryptClientNonce> dnscryptReplyNonce(std::span<const std::uint8_t> reply)
{
    // The size is checked first, as first() and subspan() are undefined on a shorter span. At
    // least 8 + 24 + 16 = 48 bytes also means that open() can take the tag's size off without
    // wrapping.
    if (reply.size() < resolverMagic.size() + nonceSize + macSize ||
        !std::ranges::equal(reply.first(resolverMagic.size()), resolverMagic))
        return std::nullopt;
    DnscryptClientNonce nonce{};
    // Only the first 12 of the 24 nonce bytes are the client's; the others were chosen by the
    // resolver and matter only for decryption.
    std::ranges::copy(reply.subspan(resolverMagic.size(), nonce.size()), nonce.begin());
    return nonce;
}

std::expected<dns::Bytes, DnscryptOpenFailure> DnscryptBox::open(std::span<const std::uint8_t> reply,
                                                                 const DnscryptClientNonce& nonce) const
{
    const std::size_t headerSize = resolverMagic.size() + nonceSize;
    // An empty optional differs from every nonce, so this one comparison covers a short reply, a
    // wrong magic and another query's nonce. The spans below rely on it for their bounds.
    if (dnscryptReplyNonce(reply) != nonce) return std::unexpected(DnscryptOpenFailure::notForTheQuery);
    const auto replyNonce = reply.subspan(resolverMagic.size(), nonceSize);
    const auto cipherText = reply.subspan(headerSize);
    dns::Bytes plain(cipherText.size() - macSize);
    const int opened =
        cipher_ == DnscryptCipher::xchacha20poly1305
            ? crypto_box_curve25519xchacha20poly1305_open_easy_afternm(
                  plain.data(), cipherText.data(), cipherText.size(), replyNonce.data(), sharedKey_.bytes().data())
            : crypto_box_open_easy_afternm(plain.data(), cipherText.data(), cipherText.size(), replyNonce.data(),
                                           sharedKey_.bytes().data());
    if (opened != 0) return std::unexpected(DnscryptOpenFailure::doesNotDecrypt);
    // Looks from the back, past the zeros, for the 0x80. A message may itself contain 0x80 bytes,
    // so only the last nonzero byte counts. Plain text that is empty or all zeros has no marker
    // and ends as badPadding.
    const auto last = std::ranges::find_if(plain.rbegin(), plain.rend(), [](std::uint8_t byte) { return byte != 0; });
    if (last == plain.rend() || *last != paddingStart) return std::unexpected(DnscryptOpenFailure::badPadding);
    // The distance to rend() counts the bytes up to and including the marker. With the marker at
    // index 40 it is 41, and the message keeps 40 bytes.
    plain.resize(static_cast<std::size_t>(plain.rend() - last) - 1);
    return plain;
}

std::size_t dnscryptPaddedSize(std::size_t querySize, std::size_t minimum, std::size_t extraBlocks)
{
    // The 1 is for the marker: a query of 63 bytes fits in 64, one of 64 needs 128.
    const std::size_t rounded = (querySize + 1 + paddingBlock - 1) / paddingBlock * paddingBlock;
    const std::size_t padded = std::max(rounded, minimum);
    const std::size_t padding = padded - querySize;
    // Testing for a full padding first keeps the subtraction from wrapping, as `minimum` alone may
    // bring more than 256 bytes of it. A query of 100 bytes with a minimum of 256 has 156 bytes of
    // padding, which leaves room for one extra block: 320 at most.
    const std::size_t roomForExtra = padding >= maxPadding ? 0 : (maxPadding - padding) / paddingBlock;
    return padded + std::min(extraBlocks, roomForExtra) * paddingBlock;
}

}  // namespace ovelund::session
