#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// The zones of the IP-to-ASN TXT service; it answers
// "<AS> | <prefix> | <CC> | <registry> | <date>", the AS number first.
inline constexpr std::string_view asnZoneV4 = ".origin.asn.cymru.com.";
inline constexpr std::string_view asnZoneV6 = ".origin6.asn.cymru.com.";

// The reversed-address name under asnZoneV4 (IPv4 and IPv4-mapped) or
// asnZoneV6, or "unrecognized address: <text>".
Result<std::string> reverseAddr(std::string_view address);

}  // namespace ovelund
