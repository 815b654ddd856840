/*
 * Sends one message to a server over UDP or TCP and returns the bytes that come back. Each
 * exchange fixes one deadline at its start and passes it through connectTo, sendAll and the reads,
 * so the limit covers the whole exchange and not each step. The sockets are non-blocking: a call
 * that cannot go on ends in waitFor, which polls until the socket is ready or the deadline has
 * passed. A late answer and a closed connection become the two fixed error texts of the header,
 * other failures system errors.
 */
#include "support/raw_exchange.h"

#include <cerrno>
#include <cstring>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/system_error.h"
#include "base/unique_fd.h"

namespace ovelund::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An address in the form connect takes. The storage has room for IPv4 and IPv6 alike, and family
// lets connectTo open a socket of the matching kind.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Numeric forms only: nothing is looked up.
Result<SocketAddress> socketAddress(const ServerAddress& server)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(server.ip.c_str(), std::to_string(server.port).c_str(), &hints, &found) != 0)
        return fail("not an IP address: " + server.ip);
    SocketAddress address;
    // The first entry is enough: a numeric address stands for itself, and further entries would
    // differ only in socket type. It is copied because freeaddrinfo releases the list.
    std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
    address.length = found->ai_addrlen;
    address.family = found->ai_family;
    ::freeaddrinfo(found);
    return address;
}

// Waits until the socket is ready for `events`, false when the deadline comes first.
Result<bool> waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Recomputed on each round, so interruptions do not extend the wait. Rounding up matters
        // at the end: 0.3 ms left becomes 1 ms, where rounding down would give 0 and report a
        // timeout too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // poll also returns a positive count for an error or a hang-up. That counts as ready, and
        // the caller's next socket call tells what happened.
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return std::unexpected(systemError("poll", "socket", errno));
    }
}

// A non-blocking socket connected to the server, within the deadline.
Result<UniqueFd> connectTo(const ServerAddress& server, int type, Clock::time_point deadline)
{
    auto address = socketAddress(server);
    if (!address) return std::unexpected(address.error());
    UniqueFd socket(::socket(address->family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::unexpected(systemError("socket", server.ip, errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) == 0)
        return socket;
    // A non-blocking TCP connect normally reports EINPROGRESS and finishes in the background; the
    // socket turns writable once it has succeeded or failed.
    if (errno != EINPROGRESS) return std::unexpected(systemError("connect", server.ip, errno));
    auto ready = waitFor(socket.get(), POLLOUT, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return fail(std::string(noAnswerInTime));
    // Writable alone does not mean connected. SO_ERROR holds the outcome, for example
    // ECONNREFUSED, and 0 on success.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return std::unexpected(systemError("connect", server.ip, error));
    return socket;
}

// Reads exactly `count` bytes, or fails.
Result<std::vector<std::uint8_t>> readExactly(int fd, std::size_t count, Clock::time_point deadline)
{
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        auto ready = waitFor(fd, POLLIN, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fail(std::string(noAnswerInTime));
        const ssize_t got = ::recv(fd, bytes.data() + filled, count - filled, 0);
        // The peer closed its side. This gives the same error whether no byte or only part of the
        // count had arrived.
        if (got == 0) return fail(std::string(closedWithoutAnswer));
        if (got < 0) {
            // Goes back to waitFor, which ends the loop when the deadline passes.
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == ECONNRESET) return fail(std::string(closedWithoutAnswer));
            return std::unexpected(systemError("recv", "TCP", errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Sends all the bytes, waiting only when the socket's buffer is full.
Status sendAll(int fd, std::span<const std::uint8_t> bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the test program; with it, send fails with EPIPE.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return std::unexpected(systemError("send", "socket", errno));
            auto ready = waitFor(fd, POLLOUT, deadline);
            if (!ready) return std::unexpected(ready.error());
            if (!*ready) return fail(std::string(noAnswerInTime));
            continue;
        }
        // send may take only a part: after 400 of 1000 bytes the next round sends the remaining
        // 600.
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> exchangeUdp(const ServerAddress& server, std::span<const std::uint8_t> message,
                                              std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    auto socket = connectTo(server, SOCK_DGRAM, deadline);
    if (!socket) return std::unexpected(socket.error());
    if (auto sent = sendAll(socket->get(), message, deadline); !sent) return std::unexpected(sent.error());
    // No UDP payload is longer than this, so recv cannot cut a datagram short.
    std::vector<std::uint8_t> datagram(65535);
    for (;;) {
        auto ready = waitFor(socket->get(), POLLIN, deadline);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return fail(std::string(noAnswerInTime));
        const ssize_t got = ::recv(socket->get(), datagram.data(), datagram.size(), 0);
        if (got >= 0) {
            datagram.resize(static_cast<std::size_t>(got));
            return datagram;
        }
        // A refused port shows as ECONNREFUSED on a connected UDP socket.
        if (errno != EINTR && errno != EAGAIN) return std::unexpected(systemError("recv", "UDP", errno));
    }
}

Result<std::vector<std::uint8_t>> exchangeTcp(const ServerAddress& server, std::span<const std::uint8_t> message,
                                              std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    auto socket = connectTo(server, SOCK_STREAM, deadline);
    if (!socket) return std::unexpected(socket.error());
    // The length goes first, high byte first: 300 bytes give 1 and 44. Two bytes hold at most
    // 65535, which is the longest message that can be framed.
    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(message.size() >> 8),
                                     static_cast<std::uint8_t>(message.size() & 0xff)};
    framed.insert(framed.end(), message.begin(), message.end());
    if (auto sent = sendAll(socket->get(), framed, deadline); !sent) return std::unexpected(sent.error());
    auto length = readExactly(socket->get(), 2, deadline);
    if (!length) return std::unexpected(length.error());
    // The reverse of the framing above: 1 and 44 give 1 * 256 + 44 = 300. A length of 0 returns an
    // empty message without another read.
    return readExactly(socket->get(), static_cast<std::size_t>((*length)[0] << 8 | (*length)[1]), deadline);
}

bool acceptsConnections(const ServerAddress& server, std::chrono::milliseconds limit)
{
    // Any failure, a timeout included, counts as false. The connection is closed again at once,
    // when the temporary socket goes.
    return connectTo(server, SOCK_STREAM, Clock::now() + limit).has_value();
}

}  // namespace ovelund::testing
