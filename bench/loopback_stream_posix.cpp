#include "loopback_stream.h"

#include <cerrno>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "base/system_error.h"

namespace ovelund::bench {

Result<UniqueFd> connectLoopbackStream(std::uint16_t port)
{
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(systemError("socket for", peer, errno));
    const int on = 1;
    if (::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        return std::unexpected(systemError("set TCP_NODELAY for", peer, errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(systemError("connect", peer, errno));
    }
    return fd;
}

}  // namespace ovelund::bench
