#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"
#include "dns/deadline.h"
#include "dns/endpoint.h"

namespace ovelund::dns {

enum class SocketType { datagram, stream };

// A non-blocking socket connected to one peer; no call waits past the
// deadline it is given, and calls interrupted by a signal carry on. Error
// texts are the reason alone ("connection refused", "timed out"): the
// caller says which operation on which server failed.
class Socket {
public:
    // A datagram socket connects at once; a stream socket waits for the
    // connection until the deadline.
    static Result<Socket> connect(const Endpoint& peer, SocketType type, const Deadline& deadline);

    const Endpoint& peer() const { return peer_; }

    // A stream socket sends each write at once instead of holding small ones
    // back until the bytes before them are acknowledged: without it, a write
    // that follows another (a TLS handshake's last flight, then the query)
    // waits for the peer's delayed acknowledgement, some 40 ms.
    Status sendWithoutDelay();

    // Every byte, as one datagram or into the stream.
    Status send(std::span<const std::uint8_t> bytes, const Deadline& deadline);

    // Waits for the next bytes of a stream and gives how many arrived, 0 when
    // the peer has closed it.
    Result<std::size_t> receive(std::span<std::uint8_t> buffer, const Deadline& deadline);

    // Whether bytes (or the end of the stream) can be read before the
    // deadline, false when it comes first; a deadline already passed only
    // looks, without waiting.
    Result<bool> readable(const Deadline& deadline);

    // The next datagram that comes from the peer; datagrams from any other
    // source are dropped.
    Result<std::size_t> receiveDatagram(std::span<std::uint8_t> buffer, const Deadline& deadline);

    // The same without waiting: nothing when no datagram from the peer is
    // there yet.
    Result<std::optional<std::size_t>> tryReceiveDatagram(std::span<std::uint8_t> buffer);

    // For waiting on many sockets at once.
    int descriptor() const { return fd_.get(); }

private:
    Socket(UniqueFd fd, const Endpoint& peer) : fd_(std::move(fd)), peer_(peer) {}

    UniqueFd fd_;
    Endpoint peer_;
};

}  // namespace ovelund::dns
