#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <sodium.h>

namespace ovelund::testing {

// The keys of a DNSCrypt resolver in the test process and what it does with
// them, for the XSalsa20 box: a provider key pair that signs one resolver
// certificate, valid now, for the resolver's own key pair; queries opened,
// replies sealed. Whoever serves the datagrams decides how to answer.
class DnscryptTestResolver {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Key = std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES>;
    using Nonce = std::array<std::uint8_t, crypto_box_NONCEBYTES>;
    using SharedKey = std::array<std::uint8_t, crypto_box_BEFORENMBYTES>;

    static constexpr std::array<std::uint8_t, 8> clientMagic{'c', 'l', 'i', 'e', 'n', 't', 'm', 'g'};

    DnscryptTestResolver();

    // The Ed25519 key a stamp names.
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> providerKey() const { return providerPublic_; }

    // A sealed query starts with the certificate's client magic; anything
    // else is taken for plain DNS, the question for the certificate.
    static bool isSealed(const Bytes& datagram);
    // The reply to the certificate's question: one TXT record, the
    // certificate in one string.
    Bytes certificateReply(const Bytes& question) const;

    struct OpenedQuery {
        Bytes message;
        Key clientKey;
        Nonce nonce;  // the client's half, then zeros
    };
    // The query inside, its padding removed; nothing when it does not open.
    std::optional<OpenedQuery> open(const Bytes& sealed) const;

    // The key the resolver shares with a client, which open and seal above
    // compute for every query: a server that answers many queries of one
    // client keeps it (nothing for a key no key is shared with). The client's
    // key stands in every sealed query (nothing when too short for one).
    std::optional<SharedKey> sharedKey(const Key& clientKey) const;
    static std::optional<Key> clientKeyOf(const Bytes& sealed);
    // open and seal (padded) with that key.
    static std::optional<OpenedQuery> open(const Bytes& sealed, const SharedKey& shared);
    static Bytes seal(Bytes message, const OpenedQuery& query, const SharedKey& shared);

    enum class Seal {
        padded,
        unpadded,
        // With a key that is not the certificate's: the resolver's magic and
        // the query's nonce, but the client cannot open it.
        otherKey,
    };
    // The reply to the query, as the resolver sends it.
    Bytes seal(Bytes message, const OpenedQuery& query, Seal how = Seal::padded) const;

private:
    Bytes certificate() const;
    static Bytes sealedWith(Bytes message, const OpenedQuery& query, const SharedKey& shared, bool padded);

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> providerPublic_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> providerSecret_{};
    Key resolverPublic_{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> resolverSecret_{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> otherSecret_{};
};

}  // namespace ovelund::testing
