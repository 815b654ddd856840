// Resolver certificates read and chosen: the provider's signature, the
// encryption offered, the validity and the serial, over certificates made
// here with libsodium.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>

#include "session/dnscrypt/dnscrypt_certificate.h"
#include "session/dnscrypt/dnscrypt_sodium.h"

namespace ovelund::session {
namespace {

using dns::Bytes;

// A fixed time handed to chooseCertificate, so the validity cases do not depend on the machine's
// clock.
constexpr std::uint32_t now = 1'800'000'000;

struct ProviderKeys {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secretKey{};
};

// Makes a fresh random Ed25519 pair at each call, so a second call gives a signer the provider's
// public key does not vouch for.
ProviderKeys providerKeys()
{
    EXPECT_TRUE(initialiseSodium());
    ProviderKeys keys;
    crypto_sign_keypair(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

void appendU32(Bytes& out, std::uint32_t value)
{
    // Highest byte first, the order of DNS and of the certificate: 0x01020304 goes out as 01 02 03
    // 04. The shift is signed because the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The defaults give a certificate that is chosen at `now`, so a case names just what it changes.
// Designated initialisers must keep the order of these members.
struct Fields {
    std::uint16_t esVersion = 1;
    std::uint32_t serial = 1;
    std::uint32_t validFrom = now - 60;
    std::uint32_t validUntil = now + 60;
    std::uint8_t keyByte = 0x11;  // every byte of the resolver key
    Bytes extensions{};           // after the fields, under the signature
};

// A certificate as a resolver serves it, signed with the given key.
Bytes certificate(const ProviderKeys& signer, const Fields& fields)
{
    // The signature covers what is gathered from here on: resolver key, client magic, serial, both
    // ends of the validity, extensions. The order is that of the wire.
    Bytes signedPart(dnscryptKeySize, fields.keyByte);
    // Going over a std::string leaves out the literal's closing null, which would shift the fields
    // after it by one byte.
    for (char c : std::string("clmagic!")) signedPart.push_back(static_cast<std::uint8_t>(c));
    appendU32(signedPart, fields.serial);
    appendU32(signedPart, fields.validFrom);
    appendU32(signedPart, fields.validUntil);
    signedPart.insert(signedPart.end(), fields.extensions.begin(), fields.extensions.end());
    // The magic, the es-version with its high byte first, and two zero bytes stand outside the
    // signature, so changing them leaves it valid.
    Bytes bytes{'D', 'N', 'S', 'C', static_cast<std::uint8_t>(fields.esVersion >> 8),
                static_cast<std::uint8_t>(fields.esVersion & 0xff), 0, 0};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    // The length is not asked for, as an Ed25519 signature has a fixed size.
    crypto_sign_detached(signature.data(), nullptr, signedPart.data(), signedPart.size(), signer.secretKey.data());
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    bytes.insert(bytes.end(), signedPart.begin(), signedPart.end());
    return bytes;
}

TEST(DnscryptCertificate, ChoosesTheValidSignedCertificateWithTheHighestSerial)
{
    const ProviderKeys provider = providerKeys();
    const ProviderKeys stranger = providerKeys();
    Bytes badSignature = certificate(provider, {});
    // Turns an end of 1800000060 into 1800000061, still a valid time, so the signature alone can
    // give this certificate away.
    badSignature.back() ^= 1;  // the validity end, after signing
    Bytes badMagic = certificate(provider, {});
    // The signature still verifies; the certificate must be refused for its magic, with the same
    // error as an unsigned one.
    badMagic[0] = 'X';
    const Bytes good = certificate(provider, {});

    struct Case {
        std::string name;
        std::vector<Bytes> records;
        std::string error;          // empty: chosen
        std::uint32_t serial = 0;   // of the one chosen
        DnscryptCipher cipher = DnscryptCipher::xsalsa20poly1305;
    };
    // A certificate has to pass the signature, then the es-version, then the validity, and the
    // error names the furthest step that any record failed at. So an expired one beside one of an
    // unknown es-version gives "no certificate valid now". Both ends of the validity count as
    // valid: from `now` until `now` is accepted, an end of now - 1 is not. Serials are compared
    // among the certificates that pass all three, which is why 2 wins over an expired 8 and a
    // stranger's 9.
    const std::vector<Case> cases = {
        {"good", {good}, "", 1},
        {"XChaCha20", {certificate(provider, {.esVersion = 2, .serial = 4})}, "", 4,
         DnscryptCipher::xchacha20poly1305},
        {"valid at its very first and last second",
         {certificate(provider, {.serial = 5, .validFrom = now, .validUntil = now})}, "", 5},
        {"highest serial wins, in any order",
         {certificate(provider, {.serial = 3}), certificate(provider, {.serial = 7}),
          certificate(provider, {.serial = 5})},
         "", 7},
        {"a higher serial expired, or not signed, does not win",
         {certificate(provider, {.serial = 2}), certificate(provider, {.serial = 8, .validUntil = now - 1}),
          certificate(stranger, {.serial = 9})},
         "", 2},
        {"a higher serial of an unknown es-version does not win",
         {certificate(provider, {.serial = 2}), certificate(provider, {.esVersion = 3, .serial = 8})}, "", 2},
        {"bad signature", {badSignature}, "no certificate signed by the provider key"},
        {"signed by another key", {certificate(stranger, {})}, "no certificate signed by the provider key"},
        {"not a certificate", {badMagic}, "no certificate signed by the provider key"},
        {"short", {Bytes(good.begin(), good.end() - 1)}, "no certificate signed by the provider key"},
        {"empty", {Bytes{}}, "no certificate signed by the provider key"},
        {"none", {}, "no certificate signed by the provider key"},
        {"expired", {certificate(provider, {.validUntil = now - 1})}, "no certificate valid now"},
        {"not yet valid", {certificate(provider, {.validFrom = now + 1})}, "no certificate valid now"},
        {"unknown es-version", {certificate(provider, {.esVersion = 3})}, "no supported es-version"},
        {"unknown es-version 0", {certificate(provider, {.esVersion = 0})}, "no supported es-version"},
        {"expired, beside one of an unknown es-version",
         {certificate(provider, {.esVersion = 3}), certificate(provider, {.validUntil = now - 1})},
         "no certificate valid now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = chooseCertificate(c.records, provider.publicKey, now);
        // With an error there is no certificate to look at, so the serial and cipher checks are
        // skipped.
        if (!c.error.empty()) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(chosen) << chosen.error().text();
        EXPECT_EQ(chosen->serial, c.serial);
        EXPECT_EQ(chosen->cipher, c.cipher);
    }
}

// The values are picked to show up a misread: four different bytes in the serial tell the byte
// order, and unlike ends of the validity tell if they were swapped. The two extension bytes make
// the certificate longer than its fixed fields and are signed with them, so the signature has to
// be checked over the whole remainder.
TEST(DnscryptCertificate, ReadsEveryFieldAndAllowsExtensions)
{
    const ProviderKeys provider = providerKeys();
    const Bytes bytes = certificate(provider, {.esVersion = 1, .serial = 0x01020304, .validFrom = now - 5,
                                               .validUntil = now + 5, .keyByte = 0xab, .extensions = {0xde, 0xad}});
    const auto chosen = chooseCertificate({bytes}, provider.publicKey, now);
    ASSERT_TRUE(chosen) << chosen.error().text();
    // Filled with the key byte given above, so the comparison covers the full length of the key.
    std::array<std::uint8_t, dnscryptKeySize> resolverKey{};
    resolverKey.fill(0xab);
    EXPECT_EQ(chosen->resolverKey, resolverKey);
    EXPECT_EQ(std::string(chosen->clientMagic.begin(), chosen->clientMagic.end()), "clmagic!");
    EXPECT_EQ(chosen->serial, 0x01020304u);
    EXPECT_EQ(chosen->validFrom, now - 5);
    EXPECT_EQ(chosen->validUntil, now + 5);
}

}  // namespace
}  // namespace ovelund::session
