#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// 80 zero bits, 16 one bits, then an IPv4 address (::ffff:a.b.c.d).
bool isIpv4Mapped(const Ipv6Bytes& bytes);

// An IP address as read from text: either IPv4 (dotted) or IPv6 (colon form).
struct IpAddress {
    bool isIpv4 = false;  // written in dotted form
    Ipv6Bytes bytes{};    // IPv4 addresses are held IPv4-mapped (::ffff:a.b.c.d)

    // IPv4, or IPv6 of the IPv4-mapped form (80 zero bits, 16 one bits).
    bool holdsIpv4() const;
    Ipv4Bytes ipv4() const;  // the last four bytes
};

// Strict reading of a whole text as one address: no white space, no zone, no
// brackets, no prefix length; IPv4 fields 0..255 without leading zeros;
// IPv6 with at most one "::" and an optional dotted IPv4 tail. The error
// texts say what is wrong, without naming the input.
Result<IpAddress> parseIpAddress(std::string_view text);

// Dotted decimal without leading zeros.
std::string formatIpv4(const Ipv4Bytes& bytes);

// RFC 5952 text: lower-case groups without leading zeros, the longest run of
// two or more zero groups (the first of equal runs) as "::"; an IPv4-mapped
// address is written in dotted IPv4 form.
std::string formatIpv6(const Ipv6Bytes& bytes);

}  // namespace ovelund
