#include "net/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/system_error.h"
#include "net/socket_address.h"
#include "net/socket_handle_posix.h"

namespace ovelund::net {
namespace {

#ifdef MSG_NOSIGNAL
// A peer that has closed the stream must give an error, not SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

std::unexpected<Error> systemFailure(int errorNumber) { return fail(systemReason(errorNumber)); }

bool wouldBlock(int errorNumber) { return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK; }

Result<UniqueSocket> openSocket(int family, int type)
{
#ifdef SOCK_NONBLOCK
    UniqueSocket socket(socketHandle(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)));
    if (!socket) return systemFailure(errno);
#else
    UniqueSocket socket(socketHandle(::socket(family, type, 0)));
    if (!socket) return systemFailure(errno);
    const int fd = descriptorOf(socket.get());
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return systemFailure(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return systemFailure(errno);
#endif
    return socket;
}

}  // namespace

Result<Socket> Socket::startConnect(const Endpoint& peer, SocketType type)
{
    const SocketAddress address = toSocketAddress(peer);
    auto fd = openSocket(address.get()->sa_family, type == SocketType::datagram ? SOCK_DGRAM : SOCK_STREAM);
    if (!fd) return std::unexpected(fd.error());
    // An interrupted connect goes on in the background like a pending one.
    if (::connect(descriptorOf(fd->get()), address.get(), address.length) != 0 && errno != EINPROGRESS && errno != EINTR) {
        return systemFailure(errno);
    }
    return Socket(std::move(*fd), peer);
}

Result<Endpoint> Socket::localEndpoint() const
{
    SocketAddress local;
    local.length = sizeof local.storage;
    if (::getsockname(descriptorOf(fd_.get()), local.get(), &local.length) != 0) return systemFailure(errno);
    Endpoint endpoint;
    if (!fromSocketAddress(local.get(), endpoint)) return fail("the socket has no IP address");
    return endpoint;
}

Status Socket::finishConnect()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptorOf(fd_.get()), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return systemFailure(errno);
    if (error != 0) return systemFailure(error);
    return {};
}

Status Socket::sendWithoutDelay()
{
    const int on = 1;
    if (::setsockopt(descriptorOf(fd_.get()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return systemFailure(errno);
    return {};
}

Result<std::size_t> Socket::tryWrite(std::span<const std::uint8_t> bytes)
{
    for (;;) {
        const ssize_t sent = ::send(descriptorOf(fd_.get()), bytes.data(), bytes.size(), sendFlags);
        if (sent >= 0) return static_cast<std::size_t>(sent);
        if (errno == EINTR) continue;
        if (wouldBlock(errno)) return 0;
        return systemFailure(errno);
    }
}

Result<std::optional<std::size_t>> Socket::tryRead(std::span<std::uint8_t> buffer)
{
    for (;;) {
        const ssize_t got = ::recv(descriptorOf(fd_.get()), buffer.data(), buffer.size(), 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        if (wouldBlock(errno)) return std::nullopt;
        return systemFailure(errno);
    }
}

Result<std::optional<std::size_t>> Socket::tryReceiveDatagram(std::span<std::uint8_t> buffer)
{
    for (;;) {
        SocketAddress from;
        from.length = sizeof from.storage;
        const ssize_t got = ::recvfrom(descriptorOf(fd_.get()), buffer.data(), buffer.size(), 0, from.get(), &from.length);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock(errno)) return std::nullopt;
            return systemFailure(errno);
        }
        Endpoint source;
        if (fromSocketAddress(from.get(), source) && source == peer_) return static_cast<std::size_t>(got);
    }
}

Result<std::size_t> Socket::tryReceiveDatagrams(std::span<std::uint8_t> buffer, std::span<std::size_t> lengths)
{
    const std::size_t count = std::min(lengths.size(), batchSize);
    if (count == 0) return 0;
    const std::size_t slice = buffer.size() / lengths.size();
    std::array<mmsghdr, batchSize> headers{};
    std::array<iovec, batchSize> vectors{};
    std::array<SocketAddress, batchSize> sources;
    for (std::size_t index = 0; index < count; ++index) {
        vectors[index] = iovec{buffer.data() + index * slice, slice};
        msghdr& header = headers[index].msg_hdr;
        header.msg_name = sources[index].get();
        header.msg_namelen = sizeof sources[index].storage;
        header.msg_iov = &vectors[index];
        header.msg_iovlen = 1;
    }
    for (;;) {
        const int got = ::recvmmsg(descriptorOf(fd_.get()), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock(errno)) return 0;
            return systemFailure(errno);
        }
        for (std::size_t index = 0; index < static_cast<std::size_t>(got); ++index) {
            Endpoint source;
            const bool fromPeer = fromSocketAddress(sources[index].get(), source) && source == peer_;
            lengths[index] = fromPeer ? headers[index].msg_len : notFromPeer;
        }
        return static_cast<std::size_t>(got);
    }
}

bool peerHasClosed(SocketHandle socket)
{
    std::uint8_t byte = 0;
    const ssize_t got = ::recv(descriptorOf(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace ovelund::net
