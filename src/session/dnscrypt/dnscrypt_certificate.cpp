/*
 * Turns the raw certificate records of a provider into the one certificate to use. Each record
 * must pass the length, magic and signature checks before its fields are read, then the cipher
 * filter and the validity check; the highest serial among the survivors wins. Two flags remember
 * how far the records got, and choose the error when none survives.
 */
#include "session/dnscrypt/dnscrypt_certificate.h"

#include <algorithm>
#include <optional>

#include <sodium.h>

#include "session/dnscrypt/dnscrypt_sodium.h"

namespace ovelund::session {
namespace {

constexpr std::string_view certificateMagic = "DNSC";
constexpr std::size_t signatureOffset = 8;  // after the magic, the es-version and the minor version
// The signed part runs from here, 8 + 64 = 72, to the end of the record.
constexpr std::size_t signedOffset = signatureOffset + crypto_sign_BYTES;
// The resolver key, client magic, serial and validity; extensions may follow.
constexpr std::size_t minimumSize = signedOffset + dnscryptKeySize + dnscryptMagicSize + 3 * 4;

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Big-endian: 00 00 01 02 reads as 258. The casts come before the shifts because a byte would
    // otherwise become a signed int, and a high first byte would be shifted into its sign. The
    // caller makes sure that four bytes are there.
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | static_cast<std::uint32_t>(bytes[offset + 3]);
}

// The certificate's fields when it is well-formed and the provider signed it.
std::optional<DnscryptCertificate> readSigned(std::span<const std::uint8_t> bytes,
                                              std::span<const std::uint8_t, dnscryptKeySize> providerKey)
{
    // Every fixed offset below depends on this length: 72 + 32 + 8 + 12 = 124 bytes at least.
    if (bytes.size() < minimumSize || !std::ranges::equal(bytes.first(certificateMagic.size()), certificateMagic))
        return std::nullopt;
    // Taken to the record's end and not to the last known field: extensions are signed too, and
    // the signature would not hold without them.
    const auto signedPart = bytes.subspan(signedOffset);
    if (crypto_sign_verify_detached(bytes.data() + signatureOffset, signedPart.data(), signedPart.size(),
                                    providerKey.data()) != 0)
        return std::nullopt;
    DnscryptCertificate certificate;
    // Two bytes, big-endian. The result may be none of the named ciphers, which an enum with a
    // fixed underlying type can hold; offered() sorts those out.
    certificate.cipher = static_cast<DnscryptCipher>(bytes[4] << 8 | bytes[5]);
    std::ranges::copy(signedPart.first(dnscryptKeySize), certificate.resolverKey.begin());
    std::ranges::copy(signedPart.subspan(dnscryptKeySize, dnscryptMagicSize), certificate.clientMagic.begin());
    // The numbers follow the key and the magic: serial at 40, start at 44, end at 48 of the signed
    // part.
    const std::size_t numbers = dnscryptKeySize + dnscryptMagicSize;
    certificate.serial = readU32(signedPart, numbers);
    certificate.validFrom = readU32(signedPart, numbers + 4);
    certificate.validUntil = readU32(signedPart, numbers + 8);
    return certificate;
}

// DnscryptBox takes whatever is not xchacha20 for xsalsa20, so an unknown cipher has to be stopped
// here.
bool offered(DnscryptCipher cipher)
{
    return cipher == DnscryptCipher::xsalsa20poly1305 || cipher == DnscryptCipher::xchacha20poly1305;
}

}  // namespace

Result<DnscryptCertificate> chooseCertificate(const std::vector<dns::Bytes>& records,
                                              std::span<const std::uint8_t, dnscryptKeySize> providerKey,
                                              std::uint32_t now)
{
    if (auto ready = initialiseSodium(); !ready) return std::unexpected(ready.error());
    bool anySigned = false;
    bool anyOffered = false;
    std::optional<DnscryptCertificate> best;
    for (const dns::Bytes& record : records) {
        const auto certificate = readSigned(record, providerKey);
        if (!certificate) continue;
        anySigned = true;
        if (!offered(certificate->cipher)) continue;
        anyOffered = true;
        // Both ends are included: with a validity of 100 to 200, a certificate is still taken at
        // 200 and no longer at 201.
        if (now < certificate->validFrom || now > certificate->validUntil) continue;
        // Strictly higher, so of two certificates with the same serial the first in the records
        // stays.
        if (!best || certificate->serial > best->serial) best = certificate;
    }
    if (best) return *best;
    if (!anySigned) return fail("no certificate signed by the provider key");
    if (!anyOffered) return fail("no supported es-version");
    return fail("no certificate valid now");
}

}  // namespace ovelund::session
