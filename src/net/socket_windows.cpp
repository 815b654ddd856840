#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "base/windows_error_windows.h"
#include "net/socket_address.h"
#include "net/socket_error_windows.h"
#include "net/socket_handle_windows.h"
#include "net/winsock_windows.h"

namespace ovelund::net {
namespace {

std::unexpected<Error> socketFailure(int code) { return fail(windowsReason(static_cast<unsigned long>(code))); }

int bufferLength(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

std::unexpected<Error> callFailure(SOCKET socket, int code) { return fail(socketCallReason(socket, code)); }

Result<UniqueSocket> openSocket(int family, int type)
{
    startWinsock();
    // Not inherited by child processes, as POSIX's SOCK_CLOEXEC.
    UniqueSocket socket(socketHandle(::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!socket) return socketFailure(::WSAGetLastError());
    // The header's FIONBIO is unsigned, the parameter signed.
    constexpr long setNonBlocking = static_cast<long>(FIONBIO);
    u_long nonBlocking = 1;
    if (::ioctlsocket(nativeSocket(socket.get()), setNonBlocking, &nonBlocking) != 0) {
        return socketFailure(::WSAGetLastError());
    }
    return socket;
}

struct Received {
    int length;  // < 0: failed with `code`
    int code;
    SocketAddress from;
};

// One datagram into `buffer`. One longer than the buffer is cut to it, as
// on Linux: Windows fills the buffer and fails the call with WSAEMSGSIZE.
Received receiveOne(SOCKET socket, std::span<std::uint8_t> buffer)
{
    Received received{};
    int fromLength = sizeof received.from.storage;
    received.length = ::recvfrom(socket, reinterpret_cast<char*>(buffer.data()), bufferLength(buffer.size()), 0,
                                 received.from.get(), &fromLength);
    received.from.length = static_cast<std::uint32_t>(std::max(fromLength, 0));
    if (received.length == SOCKET_ERROR) {
        received.code = ::WSAGetLastError();
        if (received.code == WSAEMSGSIZE) received.length = bufferLength(buffer.size());
    }
    return received;
}

// A connected datagram socket takes datagrams from its peer alone; the
// address is checked all the same, as on Linux, where it is needed. A cut
// datagram may come without its source: it is the peer's.
bool fromPeer(const Received& received, const Endpoint& peer)
{
    if (received.from.length == 0) return true;
    Endpoint source;
    return fromSocketAddress(received.from.get(), source) && source == peer;
}

}  // namespace

std::string socketCallReason(SOCKET socket, int code)
{
    if (code == WSAECONNRESET) {
        int type = 0;
        int length = sizeof type;
        if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0 &&
            type == SOCK_DGRAM) {
            code = WSAECONNREFUSED;
        }
    }
    return windowsReason(static_cast<unsigned long>(code));
}

Result<Socket> Socket::startConnect(const Endpoint& peer, SocketType type)
{
    const SocketAddress address = toSocketAddress(peer);
    auto socket = openSocket(address.get()->sa_family, type == SocketType::datagram ? SOCK_DGRAM : SOCK_STREAM);
    if (!socket) return std::unexpected(socket.error());
    if (::connect(nativeSocket(socket->get()), address.get(), static_cast<int>(address.length)) != 0) {
        // A non-blocking stream connects in the background.
        if (const int code = ::WSAGetLastError(); code != WSAEWOULDBLOCK) return socketFailure(code);
    }
    return Socket(std::move(*socket), peer);
}

Result<Endpoint> Socket::localEndpoint() const
{
    SocketAddress local;
    int length = sizeof local.storage;
    if (::getsockname(nativeSocket(fd_.get()), local.get(), &length) != 0) return socketFailure(::WSAGetLastError());
    Endpoint endpoint;
    if (!fromSocketAddress(local.get(), endpoint)) return fail("the socket has no IP address");
    return endpoint;
}

Status Socket::finishConnect()
{
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(nativeSocket(fd_.get()), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return socketFailure(::WSAGetLastError());
    }
    if (error != 0) return socketFailure(error);
    return {};
}

Status Socket::sendWithoutDelay()
{
    const BOOL on = TRUE;
    if (::setsockopt(nativeSocket(fd_.get()), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0) {
        return socketFailure(::WSAGetLastError());
    }
    return {};
}

Result<std::size_t> Socket::tryWrite(std::span<const std::uint8_t> bytes)
{
    const SOCKET socket = nativeSocket(fd_.get());
    // Windows raises no signal for a closed peer: a plain send.
    const int sent = ::send(socket, reinterpret_cast<const char*>(bytes.data()), bufferLength(bytes.size()), 0);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return 0;
    return callFailure(socket, code);
}

Result<std::optional<std::size_t>> Socket::tryRead(std::span<std::uint8_t> buffer)
{
    const int got = ::recv(nativeSocket(fd_.get()), reinterpret_cast<char*>(buffer.data()),
                           bufferLength(buffer.size()), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    const int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return std::nullopt;
    return socketFailure(code);
}

Result<std::optional<std::size_t>> Socket::tryReceiveDatagram(std::span<std::uint8_t> buffer)
{
    const SOCKET socket = nativeSocket(fd_.get());
    for (;;) {
        const Received received = receiveOne(socket, buffer);
        if (received.length < 0) {
            if (received.code == WSAEWOULDBLOCK) return std::nullopt;
            return callFailure(socket, received.code);
        }
        if (fromPeer(received, peer_)) return static_cast<std::size_t>(received.length);
    }
}

Result<std::size_t> Socket::tryReceiveDatagrams(std::span<std::uint8_t> buffer, std::span<std::size_t> lengths)
{
    const std::size_t count = std::min(lengths.size(), batchSize);
    if (count == 0) return 0;
    const std::size_t slice = buffer.size() / lengths.size();
    const SOCKET socket = nativeSocket(fd_.get());
    // No call reads several datagrams at once here: one after the other,
    // until none is left.
    std::size_t got = 0;
    while (got < count) {
        const Received received = receiveOne(socket, buffer.subspan(got * slice, slice));
        if (received.length < 0) {
            if (received.code == WSAEWOULDBLOCK) break;
            // The datagrams read already are given first; Windows reports
            // an error once, so this one is lost with them, which only a
            // reply and a refusal on the same socket at once would see.
            if (got > 0) break;
            return callFailure(socket, received.code);
        }
        lengths[got] = fromPeer(received, peer_) ? static_cast<std::size_t>(received.length) : notFromPeer;
        ++got;
    }
    return got;
}

bool peerHasClosed(SocketHandle socket)
{
    // libcurl makes its sockets non-blocking, so the peek never waits.
    char byte = 0;
    const int got = ::recv(nativeSocket(socket), &byte, 1, MSG_PEEK);
    if (got >= 0) return got == 0;
    const int code = ::WSAGetLastError();
    return code != WSAEWOULDBLOCK && code != WSAEINTR;
}

}  // namespace ovelund::net
