#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "net/endpoint.h"
#include "net/unique_socket.h"

namespace ovelund::net {

enum class SocketType { datagram, stream };

// A non-blocking socket connected to one peer. No call waits: the caller
// waits on descriptor() in its loop. Calls interrupted by a signal carry on.
// Error texts are the reason alone ("connection refused"): the caller says
// which operation on which server failed.
class Socket {
public:
    // Opens a socket and starts connecting it: a datagram socket is
    // connected at once, a stream socket once finishConnect() says so after
    // the descriptor became writable.
    static Result<Socket> startConnect(const Endpoint& peer, SocketType type);

    // The outcome of a stream socket's connection attempt, once writable.
    Status finishConnect();

    const Endpoint& peer() const { return peer_; }
    // The address and port the socket was given on this side.
    Result<Endpoint> localEndpoint() const;
    SocketHandle descriptor() const { return fd_.get(); }

    // A stream socket sends each write at once instead of holding small ones
    // back until the bytes before them are acknowledged: without it, a write
    // that follows another (a TLS handshake's last flight, then the query)
    // waits for the peer's delayed acknowledgement, some 40 ms.
    Status sendWithoutDelay();

    // As many bytes as fit now, as one datagram or into the stream; 0 when
    // none fit.
    Result<std::size_t> tryWrite(std::span<const std::uint8_t> bytes);

    // The bytes that have arrived on a stream: nothing when none have yet, 0
    // when the peer has closed it.
    Result<std::optional<std::size_t>> tryRead(std::span<std::uint8_t> buffer);

    // The next datagram from the peer, without waiting: nothing when none is
    // there yet. Datagrams from any other source are dropped.
    Result<std::optional<std::size_t>> tryReceiveDatagram(std::span<std::uint8_t> buffer);

    // The most datagrams tryReceiveDatagrams reads in one call.
    static constexpr std::size_t batchSize = 4;
    // The length given for a datagram from another source than the peer.
    static constexpr std::size_t notFromPeer = static_cast<std::size_t>(-1);
    // The datagrams that have arrived, up to lengths.size() (at most
    // batchSize) of them, in one system call without waiting, the i-th into
    // slice i of `buffer` (buffer.size() / lengths.size() bytes each): how
    // many were read, 0 when none was there. lengths[i] is the i-th's
    // length, or notFromPeer.
    Result<std::size_t> tryReceiveDatagrams(std::span<std::uint8_t> buffer, std::span<std::size_t> lengths);

private:
    Socket(UniqueSocket fd, const Endpoint& peer) : fd_(std::move(fd)), peer_(peer) {}

    UniqueSocket fd_;
    Endpoint peer_;
};

// Whether the peer of a connected stream socket that another library owns
// has ended the connection (its end of stream or a reset is what a read
// would find), without taking any byte from it.
bool peerHasClosed(SocketHandle socket);

}  // namespace ovelund::net
