#pragma once

#include <sys/socket.h>

#include <netinet/in.h>

#include "net/endpoint.h"

namespace ovelund::net {

// A socket address of the endpoint's family and its length.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

SocketAddress toSocketAddress(const Endpoint& endpoint);

// False for a family other than IPv4 and IPv6.
bool fromSocketAddress(const sockaddr* address, Endpoint& endpoint);

}  // namespace ovelund::net
