#include "shared_udp_port.h"

#include <cerrno>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/system_error.h"

namespace ovelund::bench {

Result<UniqueFd> sharedUdpSocket(std::uint16_t port, int bufferBytes)
{
    const std::string where = "127.0.0.1:" + std::to_string(port);
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(systemError("socket", where, errno));
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        return std::unexpected(systemError("setsockopt SO_REUSEPORT", where, errno));
    for (int option : {SO_RCVBUF, SO_SNDBUF}) {
        if (bufferBytes > 0 && ::setsockopt(fd.get(), SOL_SOCKET, option, &bufferBytes, sizeof bufferBytes) != 0)
            return std::unexpected(systemError("setsockopt buffer", where, errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(systemError("bind", where, errno));
    return fd;
}

Result<std::uint16_t> boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(systemError("getsockname", "127.0.0.1", errno));
    return ntohs(address.sin_port);
}

}  // namespace ovelund::bench
