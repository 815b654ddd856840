#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.h"

#include "net/endpoint.h"

// The system's, from its socket header.
struct sockaddr;

namespace ovelund::net {

// A socket address of the endpoint's family and its length, in room as large
// and aligned as the system's sockaddr_storage.
struct SocketAddress {
    alignas(8) std::byte storage[128]{};
    std::uint32_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(storage); }
};

SocketAddress toSocketAddress(const Endpoint& endpoint);

// False for a family other than IPv4 and IPv6.
bool fromSocketAddress(const sockaddr* address, Endpoint& endpoint);

// The IP addresses of a name lookup's list of entries (the system's
// addrinfo, or its wide twin), in its order.
template <typename Entry>
Result<std::vector<IpAddress>> addressesOf(const Entry* list)
{
    std::vector<IpAddress> addresses;
    for (const Entry* entry = list; entry != nullptr; entry = entry->ai_next) {
        Endpoint endpoint;
        if (entry->ai_addr != nullptr && fromSocketAddress(entry->ai_addr, endpoint)) {
            addresses.push_back(endpoint.address);
        }
    }
    if (addresses.empty()) return fail("no addresses found");
    return addresses;
}

}  // namespace ovelund::net
