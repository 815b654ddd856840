#include "support/free_port.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/system_error.h"

namespace ovelund::testing {
namespace {

constexpr int attempts = 50;

sockaddr_in ipv4Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

sockaddr_in6 ipv6Loopback(std::uint16_t port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return address;
}

// The bound socket, or the error number of socket or bind.
template <class Address>
std::expected<UniqueFd, int> bindSocket(const Address& address, int type)
{
    constexpr bool ipv6 = std::is_same_v<Address, sockaddr_in6>;
    UniqueFd socket(::socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
    if (!socket) return std::unexpected(errno);
    if constexpr (ipv6) {
        int only = 1;  // ::1 alone, whatever the system's dual-stack default
        ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(errno);
    return socket;
}

// The claim is a name in Linux's abstract socket namespace: only one socket
// can hold it, and it goes with the socket, even when the process dies.
std::expected<UniqueFd, int> claim(std::uint16_t port)
{
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::unexpected(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "ovelund-test-port-" + std::to_string(port);
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return std::unexpected(errno);
    return socket;
}

}  // namespace

Result<ReservedPort> reserveFreePort(bool alsoIpv6)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto tcp = bindSocket(ipv4Loopback(0), SOCK_STREAM);
        if (!tcp) return std::unexpected(systemError("bind", "TCP 127.0.0.1:0", tcp.error()));
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(tcp->get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            return std::unexpected(systemError("getsockname", "TCP 127.0.0.1", errno));
        const std::uint16_t port = ntohs(bound.sin_port);

        auto udp = bindSocket(ipv4Loopback(port), SOCK_DGRAM);
        if (!udp && udp.error() != EADDRINUSE) return std::unexpected(systemError("bind", "UDP 127.0.0.1:" + std::to_string(port), udp.error()));
        if (!udp) continue;
        if (alsoIpv6) {
            auto tcp6 = bindSocket(ipv6Loopback(port), SOCK_STREAM);
            if (!tcp6 && tcp6.error() != EADDRINUSE) return std::unexpected(systemError("bind", "TCP [::1]:" + std::to_string(port), tcp6.error()));
            if (!tcp6) continue;
            auto udp6 = bindSocket(ipv6Loopback(port), SOCK_DGRAM);
            if (!udp6 && udp6.error() != EADDRINUSE) return std::unexpected(systemError("bind", "UDP [::1]:" + std::to_string(port), udp6.error()));
            if (!udp6) continue;
        }
        auto claimed = claim(port);
        if (!claimed && claimed.error() != EADDRINUSE) return std::unexpected(systemError("claim", "port " + std::to_string(port), claimed.error()));
        if (!claimed) continue;
        return ReservedPort(port, std::move(*claimed));
    }
    return fail("no free port found in " + std::to_string(attempts) + " attempts");
}

}  // namespace ovelund::testing
