#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "dns/wire.h"
#include "session/dnscrypt/dnscrypt_certificate.h"
#include "session/dnscrypt/dnscrypt_sodium.h"

namespace ovelund::session {

// The client's half of every query's nonce; the other 12 bytes are zero.
inline constexpr std::size_t dnscryptClientNonceSize = 12;
using DnscryptClientNonce = std::array<std::uint8_t, dnscryptClientNonceSize>;

// The smallest query sent over UDP, padding included, so that a reply is
// never much larger than the query that drew it.
inline constexpr std::size_t dnscryptMinimumUdpQuery = 256;

// The client's X25519 key pair: one per session, made with the session.
class DnscryptKeyPair {
public:
    static Result<std::unique_ptr<DnscryptKeyPair>> generate();

    const std::array<std::uint8_t, dnscryptKeySize>& publicKey() const { return publicKey_; }
    std::span<const std::uint8_t, dnscryptKeySize> secretKey() const { return secretKey_.bytes(); }

private:
    DnscryptKeyPair() = default;

    std::array<std::uint8_t, dnscryptKeySize> publicKey_{};
    SecretBytes<dnscryptKeySize> secretKey_;
};

// Why a datagram is no reply sealed for a query.
enum class DnscryptOpenFailure {
    notForTheQuery,   // too short, without the resolver's magic, or for another nonce
    doesNotDecrypt,   // for the query's nonce, but not sealed with the shared key
    badPadding,       // decrypted, but its padding is not there
};

// Queries sealed for one resolver certificate and its replies opened, with
// the key the client's and the resolver's keys share.
class DnscryptBox {
public:
    static Result<std::unique_ptr<DnscryptBox>> make(const DnscryptKeyPair& client,
                                                     const DnscryptCertificate& certificate);
    DnscryptBox(const DnscryptBox&) = delete;
    DnscryptBox& operator=(const DnscryptBox&) = delete;

    // The query padded to `paddedSize` (a multiple of 64 above its size),
    // sealed, behind the certificate's client magic, the client's public key
    // and the nonce.
    dns::Bytes seal(std::span<const std::uint8_t> query, const DnscryptClientNonce& nonce,
                    std::size_t paddedSize) const;

    // The message a reply to the query with this nonce holds, padding removed.
    std::expected<dns::Bytes, DnscryptOpenFailure> open(std::span<const std::uint8_t> reply,
                                                        const DnscryptClientNonce& nonce) const;

    std::uint32_t validUntil() const { return validUntil_; }

private:
    DnscryptBox() = default;

    DnscryptCipher cipher_{};
    std::array<std::uint8_t, dnscryptMagicSize> clientMagic_{};
    std::array<std::uint8_t, dnscryptKeySize> clientPublicKey_{};
    SecretBytes<dnscryptKeySize> sharedKey_;
    std::uint32_t validUntil_ = 0;
};

// The client's half of the nonce a datagram carries, if it has the size and
// the magic of a reply: which query it is for, before it is opened.
std::optional<DnscryptClientNonce> dnscryptReplyNonce(std::span<const std::uint8_t> reply);

// The padded size of a query: room for the 0x80 that starts the padding,
// rounded up to 64 bytes, at least `minimum`, then up to `extraBlocks`
// blocks of 64 more as long as the padding stays within 256 bytes.
std::size_t dnscryptPaddedSize(std::size_t querySize, std::size_t minimum, std::size_t extraBlocks);

}  // namespace ovelund::session
