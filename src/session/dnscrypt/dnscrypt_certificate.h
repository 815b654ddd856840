#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "dns/wire.h"

namespace ovelund::session {

// The encryption a resolver certificate offers.
enum class DnscryptCipher : std::uint16_t { xsalsa20poly1305 = 0x0001, xchacha20poly1305 = 0x0002 };

inline constexpr std::size_t dnscryptKeySize = 32;
inline constexpr std::size_t dnscryptMagicSize = 8;

// What a resolver certificate tells the client, once its signature holds.
struct DnscryptCertificate {
    DnscryptCipher cipher{};
    std::array<std::uint8_t, dnscryptKeySize> resolverKey{};
    // What every query to this certificate begins with.
    std::array<std::uint8_t, dnscryptMagicSize> clientMagic{};
    std::uint32_t serial = 0;
    std::uint32_t validFrom = 0;   // seconds since 1970
    std::uint32_t validUntil = 0;
};

// The certificate to use among those the provider's TXT records hold (one
// certificate each, its strings joined): signed by the provider's Ed25519
// key, with an encryption offered here, valid at `now` (seconds since
// 1970); the highest serial among those. When none is, the error is why,
// from the last check any certificate passed:
//   "no certificate signed by the provider key"   none well-formed and signed
//   "no supported es-version"                      signed, none with an encryption offered here
//   "no certificate valid now"                     the usable ones expired or not valid yet
Result<DnscryptCertificate> chooseCertificate(const std::vector<dns::Bytes>& records,
                                              std::span<const std::uint8_t, dnscryptKeySize> providerKey,
                                              std::uint32_t now);

}  // namespace ovelund::session
