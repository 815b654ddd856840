#include "dns/server_connector.h"

#include <optional>
#include <utility>

#include "dns/host_lookup.h"

namespace ovelund::dns {

std::string_view networkName(SocketType type) { return type == SocketType::datagram ? "udp" : "tcp"; }

ServerConnector::ServerConnector(const ServerAddress& server)
    : host_(server.host), port_(server.port)
{
    if (server.literal) endpoints_.push_back(Endpoint{*server.literal, port_});
}

Result<Socket> ServerConnector::connect(SocketType type, const Deadline& deadline)
{
    // Checked first, so that a time limit of zero or below sends nothing.
    if (deadline.passed()) {
        return fail("connect " + std::string(networkName(type)) + " " + serverText() + ": " + std::string(timedOutReason));
    }
    if (endpoints_.empty()) {
        auto addresses = lookupHost(host_, deadline);
        if (!addresses) return std::unexpected(addresses.error());
        endpoints_.reserve(addresses->size());
        for (const IpAddress& address : *addresses) endpoints_.push_back(Endpoint{address, port_});
    }

    std::optional<Error> firstError;
    for (const Endpoint& endpoint : endpoints_) {
        auto socket = Socket::connect(endpoint, type, deadline);
        if (socket) return socket;
        if (!firstError) {
            firstError = wrap("connect " + std::string(networkName(type)) + " " + endpointText(endpoint), socket.error());
        }
    }
    return std::unexpected(std::move(*firstError));
}

std::string ServerConnector::serverText() const
{
    // Only an IPv6 address holds a ":".
    return (host_.contains(':') ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

}  // namespace ovelund::dns
