#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dns/deadline.h"
#include "dns/endpoint.h"
#include "dns/server_address.h"
#include "dns/socket.h"

namespace ovelund::dns {

// Reaches the server of an address: an IP address at once, a host name
// through the system's resolver when a connection is first needed (once per
// connector). The addresses are tried one after another, each attempt
// bounded by the deadline, and the first that connects is used.
class ServerConnector {
public:
    explicit ServerConnector(const ServerAddress& server);

    // When every address fails, the error is the first one's:
    // "connect tcp 192.0.2.1:53: connection refused".
    Result<Socket> connect(SocketType type, const Deadline& deadline);

    // The server as the address names it: "dns.example:53", "[2001:db8::1]:53".
    std::string serverText() const;

private:
    std::string host_;
    std::uint16_t port_;
    std::vector<Endpoint> endpoints_;  // empty until a host name is looked up
};

// "udp" or "tcp", for error texts.
std::string_view networkName(SocketType type);

}  // namespace ovelund::dns
