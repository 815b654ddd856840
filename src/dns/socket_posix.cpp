#include "dns/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "base/system_error.h"
#include "dns/sockaddr_posix.h"

namespace ovelund::dns {
namespace {

#ifdef MSG_NOSIGNAL
// A peer that has closed the stream must give an error, not SIGPIPE.
constexpr int sendFlags = MSG_NOSIGNAL;
#else
constexpr int sendFlags = 0;
#endif

std::unexpected<Error> systemFailure(int errorNumber) { return fail(systemReason(errorNumber)); }

// One poll for `events`, waiting at most until the deadline: what poll
// returns.
int pollUntil(int fd, short events, const Deadline& deadline)
{
    // Rounded up, so that the wait never ends just short of the deadline and
    // turns into a busy loop.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(deadline.remaining()).count();
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX)));
}

// Waits until the socket is ready for `events` (or has an error to report),
// at most until the deadline.
Status waitFor(int fd, short events, const Deadline& deadline)
{
    for (;;) {
        if (deadline.passed()) return fail(std::string(timedOutReason));
        const int ready = pollUntil(fd, events, deadline);
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR) return systemFailure(errno);
    }
}

bool wouldBlock(int errorNumber) { return errorNumber == EAGAIN || errorNumber == EWOULDBLOCK; }

Result<UniqueFd> openSocket(int family, int type)
{
#ifdef SOCK_NONBLOCK
    UniqueFd fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return systemFailure(errno);
#else
    UniqueFd fd(::socket(family, type, 0));
    if (!fd) return systemFailure(errno);
    if (::fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0) return systemFailure(errno);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return systemFailure(errno);
#endif
    return fd;
}

}  // namespace

Result<Socket> Socket::connect(const Endpoint& peer, SocketType type, const Deadline& deadline)
{
    const SocketAddress address = toSocketAddress(peer);
    auto fd = openSocket(address.storage.ss_family, type == SocketType::datagram ? SOCK_DGRAM : SOCK_STREAM);
    if (!fd) return std::unexpected(fd.error());
    if (::connect(fd->get(), address.get(), address.length) != 0) {
        // An interrupted connect goes on in the background like a pending one.
        if (errno != EINPROGRESS && errno != EINTR) return systemFailure(errno);
        if (auto ready = waitFor(fd->get(), POLLOUT, deadline); !ready) return std::unexpected(ready.error());
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return systemFailure(errno);
        if (error != 0) return systemFailure(error);
    }
    return Socket(std::move(*fd), peer);
}

Status Socket::sendWithoutDelay()
{
    const int on = 1;
    if (::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return systemFailure(errno);
    return {};
}

Status Socket::send(std::span<const std::uint8_t> bytes, const Deadline& deadline)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), sendFlags);
        if (sent >= 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (!wouldBlock(errno)) return systemFailure(errno);
        if (auto ready = waitFor(fd_.get(), POLLOUT, deadline); !ready) return ready;
    }
    return {};
}

Result<std::size_t> Socket::receive(std::span<std::uint8_t> buffer, const Deadline& deadline)
{
    for (;;) {
        if (auto ready = waitFor(fd_.get(), POLLIN, deadline); !ready) return std::unexpected(ready.error());
        const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && !wouldBlock(errno)) return systemFailure(errno);
    }
}

Result<bool> Socket::readable(const Deadline& deadline)
{
    for (;;) {
        const int ready = pollUntil(fd_.get(), POLLIN, deadline);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return systemFailure(errno);
        if (ready == 0 && deadline.passed()) return false;
    }
}

Result<std::size_t> Socket::receiveDatagram(std::span<std::uint8_t> buffer, const Deadline& deadline)
{
    for (;;) {
        if (auto ready = waitFor(fd_.get(), POLLIN, deadline); !ready) return std::unexpected(ready.error());
        auto got = tryReceiveDatagram(buffer);
        if (!got) return std::unexpected(got.error());
        if (*got) return **got;
    }
}

Result<std::optional<std::size_t>> Socket::tryReceiveDatagram(std::span<std::uint8_t> buffer)
{
    for (;;) {
        SocketAddress from;
        from.length = sizeof from.storage;
        const ssize_t got = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, from.get(), &from.length);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (wouldBlock(errno)) return std::nullopt;
            return systemFailure(errno);
        }
        Endpoint source;
        if (fromSocketAddress(from.get(), source) && source == peer_) return static_cast<std::size_t>(got);
    }
}

}  // namespace ovelund::dns
