#include "support/dnscrypt_test_resolver.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "dns/record_type.h"
#include "support/dns_reply.h"

namespace ovelund::testing {
namespace {

constexpr std::size_t keySize = crypto_box_PUBLICKEYBYTES;
constexpr std::size_t clientNonceSize = crypto_box_NONCEBYTES / 2;
constexpr std::size_t queryHeaderSize = DnscryptTestResolver::clientMagic.size() + keySize + clientNonceSize;
constexpr std::array<std::uint8_t, 8> resolverMagic{'r', '6', 'f', 'n', 'v', 'W', 'j', '8'};
constexpr std::uint8_t paddingStart = 0x80;
constexpr std::size_t paddingBlock = 64;

}  // namespace

DnscryptTestResolver::DnscryptTestResolver()
{
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be used");
    crypto_sign_keypair(providerPublic_.data(), providerSecret_.data());
    crypto_box_keypair(resolverPublic_.data(), resolverSecret_.data());
    Key otherPublic{};
    crypto_box_keypair(otherPublic.data(), otherSecret_.data());
}

bool DnscryptTestResolver::isSealed(const Bytes& datagram)
{
    return datagram.size() >= clientMagic.size() && std::equal(clientMagic.begin(), clientMagic.end(), datagram.begin());
}

DnscryptTestResolver::Bytes DnscryptTestResolver::certificateReply(const Bytes& question) const
{
    const Bytes bytes = certificate();
    Bytes data{static_cast<std::uint8_t>(bytes.size())};
    data.insert(data.end(), bytes.begin(), bytes.end());
    return replyTo(question, {{dns::RecordType::TXT, data}});
}

DnscryptTestResolver::Bytes DnscryptTestResolver::certificate() const
{
    Bytes signedPart(resolverPublic_.begin(), resolverPublic_.end());
    signedPart.insert(signedPart.end(), clientMagic.begin(), clientMagic.end());
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    // Serial, valid from, valid until.
    for (std::uint32_t value : {1u, now - 60, now + 3600}) {
        for (int shift = 24; shift >= 0; shift -= 8) signedPart.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    Bytes bytes{'D', 'N', 'S', 'C', 0, 1, 0, 0};  // version 1: X25519 and XSalsa20-Poly1305
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, signedPart.data(), signedPart.size(), providerSecret_.data());
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    bytes.insert(bytes.end(), signedPart.begin(), signedPart.end());
    return bytes;
}

std::optional<DnscryptTestResolver::OpenedQuery> DnscryptTestResolver::open(const Bytes& sealed) const
{
    const auto clientKey = clientKeyOf(sealed);
    if (!clientKey) return std::nullopt;
    const auto shared = sharedKey(*clientKey);
    if (!shared) return std::nullopt;
    return open(sealed, *shared);
}

DnscryptTestResolver::Bytes DnscryptTestResolver::seal(Bytes message, const OpenedQuery& query, Seal how) const
{
    const auto& secret = how == Seal::otherKey ? otherSecret_ : resolverSecret_;
    SharedKey shared{};
    if (crypto_box_beforenm(shared.data(), query.clientKey.data(), secret.data()) != 0)
        throw std::runtime_error("the reply could not be sealed");
    return sealedWith(std::move(message), query, shared, how != Seal::unpadded);
}

std::optional<DnscryptTestResolver::SharedKey> DnscryptTestResolver::sharedKey(const Key& clientKey) const
{
    SharedKey shared{};
    if (crypto_box_beforenm(shared.data(), clientKey.data(), resolverSecret_.data()) != 0) return std::nullopt;
    return shared;
}

std::optional<DnscryptTestResolver::Key> DnscryptTestResolver::clientKeyOf(const Bytes& sealed)
{
    if (sealed.size() < queryHeaderSize) return std::nullopt;
    Key key{};
    std::copy_n(sealed.begin() + clientMagic.size(), keySize, key.begin());
    return key;
}

std::optional<DnscryptTestResolver::OpenedQuery> DnscryptTestResolver::open(const Bytes& sealed,
                                                                             const SharedKey& shared)
{
    if (sealed.size() < queryHeaderSize + crypto_box_MACBYTES) return std::nullopt;
    OpenedQuery opened{};
    std::copy_n(sealed.begin() + clientMagic.size(), keySize, opened.clientKey.begin());
    std::copy_n(sealed.begin() + clientMagic.size() + keySize, clientNonceSize, opened.nonce.begin());
    Bytes plain(sealed.size() - queryHeaderSize - crypto_box_MACBYTES);
    if (crypto_box_open_easy_afternm(plain.data(), sealed.data() + queryHeaderSize, sealed.size() - queryHeaderSize,
                                     opened.nonce.data(), shared.data()) != 0)
        return std::nullopt;
    while (!plain.empty() && plain.back() == 0) plain.pop_back();
    if (plain.empty() || plain.back() != paddingStart) return std::nullopt;
    plain.pop_back();
    opened.message = std::move(plain);
    return opened;
}

DnscryptTestResolver::Bytes DnscryptTestResolver::seal(Bytes message, const OpenedQuery& query,
                                                       const SharedKey& shared)
{
    return sealedWith(std::move(message), query, shared, true);
}

DnscryptTestResolver::Bytes DnscryptTestResolver::sealedWith(Bytes message, const OpenedQuery& query,
                                                             const SharedKey& shared, bool padded)
{
    if (padded) {
        message.push_back(paddingStart);
        while (message.size() % paddingBlock != 0) message.push_back(0);
    }
    Nonce nonce = query.nonce;
    std::fill(nonce.begin() + clientNonceSize, nonce.end(), 0x77);  // the resolver's half
    Bytes reply(resolverMagic.begin(), resolverMagic.end());
    reply.resize(resolverMagic.size() + nonce.size() + crypto_box_MACBYTES + message.size());
    std::ranges::copy(nonce, reply.begin() + resolverMagic.size());
    if (crypto_box_easy_afternm(reply.data() + resolverMagic.size() + nonce.size(), message.data(), message.size(),
                                nonce.data(), shared.data()) != 0)
        throw std::runtime_error("the reply could not be sealed");
    return reply;
}

}  // namespace ovelund::testing
