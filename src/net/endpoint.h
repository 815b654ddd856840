#pragma once

#include <cstdint>
#include <string>

#include "base/ip_address.h"

namespace ovelund::net {

// An IP address and a port. An address read in dotted form is reached over
// IPv4, any other over IPv6.
struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;
};

inline bool operator==(const Endpoint& a, const Endpoint& b)
{
    return a.port == b.port && a.address.isIpv4 == b.address.isIpv4 && a.address.bytes == b.address.bytes;
}

// "192.0.2.1:53", "[2001:db8::1]:53".
std::string endpointText(const Endpoint& endpoint);

}  // namespace ovelund::net
