#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "session/dnscrypt/dnscrypt_certificate.h"
#include "session/dnscrypt/dnscrypt_sodium.h"

namespace ovelund::fuzz {
namespace {

using session::DnscryptCertificate;

// The public half of a provider key pair made once, whose secret half signed
// the certificates in fuzz/corpus/dnscrypt_certificate/: mutations of those
// that keep the signature reach the checks past it.
constexpr std::array<std::uint8_t, session::dnscryptKeySize> providerKey{
    0xa4, 0xf6, 0xa3, 0x3f, 0xaf, 0x6e, 0xbb, 0x09, 0x07, 0x9c, 0x6f, 0x59, 0x88, 0x75, 0x49, 0xf0,
    0x42, 0x24, 0x05, 0xe1, 0x5c, 0x60, 0xcf, 0x0e, 0xd8, 0x37, 0x4a, 0x9d, 0xca, 0x55, 0xbf, 0x6b,
};

constexpr std::size_t signedOffset = 8 + crypto_sign_BYTES;
constexpr std::size_t minimumSize = signedOffset + session::dnscryptKeySize + session::dnscryptMagicSize + 12;

std::uint32_t readU32(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// A record's certificate, read here on its own so the chooser's answer can
// be held against the bytes: present when well-formed and signed by the key.
std::optional<DnscryptCertificate> signedFields(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < minimumSize || bytes[0] != 'D' || bytes[1] != 'N' || bytes[2] != 'S' || bytes[3] != 'C')
        return std::nullopt;
    const auto signedPart = bytes.subspan(signedOffset);
    if (crypto_sign_verify_detached(bytes.data() + 8, signedPart.data(), signedPart.size(), providerKey.data()) != 0)
        return std::nullopt;
    DnscryptCertificate fields;
    fields.cipher = static_cast<session::DnscryptCipher>(bytes[4] << 8 | bytes[5]);
    std::ranges::copy(signedPart.first(session::dnscryptKeySize), fields.resolverKey.begin());
    const auto rest = signedPart.subspan(session::dnscryptKeySize);
    std::ranges::copy(rest.first(session::dnscryptMagicSize), fields.clientMagic.begin());
    fields.serial = readU32(rest.subspan(session::dnscryptMagicSize));
    fields.validFrom = readU32(rest.subspan(session::dnscryptMagicSize + 4));
    fields.validUntil = readU32(rest.subspan(session::dnscryptMagicSize + 8));
    return fields;
}

bool usableAt(const DnscryptCertificate& certificate, std::uint32_t now)
{
    const auto version = static_cast<std::uint16_t>(certificate.cipher);
    return (version == 1 || version == 2) && certificate.validFrom <= now && now <= certificate.validUntil;
}

bool sameFields(const DnscryptCertificate& a, const DnscryptCertificate& b)
{
    return a.cipher == b.cipher && a.resolverKey == b.resolverKey && a.clientMagic == b.clientMagic &&
           a.serial == b.serial && a.validFrom == b.validFrom && a.validUntil == b.validUntil;
}

}  // namespace

// A provider's TXT records and the time, then the certificate chosen among
// them. The input: `now` (4 bytes), the number of records less one (a byte,
// mod 3), the size of each record but the last (a byte each), then the
// records' bytes. What is chosen must be one of the records, signed, of an
// es-version offered, valid at `now`, with no usable record of a higher
// serial; an error only when no record is usable.
Status checkDnscryptCertificate(std::span<const std::uint8_t> input)
{
    if (auto ready = session::initialiseSodium(); !ready) return ready;
    FuzzInput in(input);
    const std::uint32_t now = static_cast<std::uint32_t>(in.takeU16()) << 16 | in.takeU16();
    const std::size_t count = in.takeByte() % 3 + 1;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 1; i < count; ++i) sizes.push_back(in.takeByte());
    auto bytes = in.rest();
    std::vector<dns::Bytes> records;
    for (const std::size_t size : sizes) {
        const std::size_t taken = std::min(size, bytes.size());
        records.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
    }
    records.emplace_back(bytes.begin(), bytes.end());

    std::optional<DnscryptCertificate> best;
    for (const dns::Bytes& record : records) {
        const auto fields = signedFields(record);
        if (fields && usableAt(*fields, now) && (!best || fields->serial > best->serial)) best = fields;
    }
    const auto chosen = session::chooseCertificate(records, providerKey, now);
    if (!chosen) {
        if (best) return fail("no certificate chosen, though serial " + std::to_string(best->serial) +
                              " is usable: " + chosen.error().text());
        return {};
    }
    if (!best) return fail("a certificate chosen where none is usable");
    if (!usableAt(*chosen, now)) return fail("the certificate chosen is not usable now");
    if (chosen->serial != best->serial) return fail("serial " + std::to_string(chosen->serial) + " chosen over " +
                                                    std::to_string(best->serial));
    const bool fromARecord = std::ranges::any_of(records, [&](const dns::Bytes& record) {
        const auto fields = signedFields(record);
        return fields && sameFields(*fields, *chosen);
    });
    if (!fromARecord) return fail("the certificate chosen has fields no signed record holds");
    return {};
}

}  // namespace ovelund::fuzz
