#include "net/socket_address.h"

#include <cstring>

#include "system_sockets.h"

namespace ovelund::net {

static_assert(sizeof(SocketAddress::storage) >= sizeof(sockaddr_storage));
static_assert(alignof(SocketAddress) >= alignof(sockaddr_storage));

SocketAddress toSocketAddress(const Endpoint& endpoint)
{
    SocketAddress result;
    if (endpoint.address.isIpv4) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(endpoint.port);
        const Ipv4Bytes bytes = endpoint.address.ipv4();
        std::memcpy(&address.sin_addr, bytes.data(), bytes.size());
        std::memcpy(result.storage, &address, sizeof address);
        result.length = sizeof address;
    } else {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(endpoint.port);
        std::memcpy(&address.sin6_addr, endpoint.address.bytes.data(), endpoint.address.bytes.size());
        std::memcpy(result.storage, &address, sizeof address);
        result.length = sizeof address;
    }
    return result;
}

bool fromSocketAddress(const sockaddr* address, Endpoint& endpoint)
{
    // Copied out rather than cast: the storage behind `address` need not be
    // aligned for the longer structures.
    if (address->sa_family == AF_INET) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, address, sizeof ipv4);
        endpoint.address.isIpv4 = true;
        endpoint.address.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        std::memcpy(endpoint.address.bytes.data() + 12, &ipv4.sin_addr, 4);
        endpoint.port = ntohs(ipv4.sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, address, sizeof ipv6);
        endpoint.address.isIpv4 = false;
        std::memcpy(endpoint.address.bytes.data(), &ipv6.sin6_addr, 16);
        endpoint.port = ntohs(ipv6.sin6_port);
        return true;
    }
    return false;
}

}  // namespace ovelund::net
