#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "quic/quic_application.h"

namespace ovelund::bench {

// The protocol a connection of the QUIC bench server answers (DNS over
// QUIC, HTTP/3), called by the connection as its packets are read and
// written. A failure it returns closes the connection.
class QuicBenchApplication {
public:
    virtual ~QuicBenchApplication() = default;

    // The handshake is over.
    virtual Status connected() = 0;
    // The client may now open streams up to this many in all.
    virtual void clientStreamsAllowed(std::uint64_t) {}

    // What to send next; the bytes stay where they are until the stream
    // closes. Called again until it has nothing more.
    virtual quic::OutgoingData nextToSend() = 0;
    virtual Status sent(std::int64_t stream, std::size_t bytes) = 0;
    // The stream takes no more until streamUnblocked(), or its send side is
    // closed already.
    virtual void sendBlocked(std::int64_t stream) = 0;
    virtual void sendShut(std::int64_t stream) = 0;
    virtual void streamUnblocked(std::int64_t stream) = 0;
    virtual Status acknowledged(std::int64_t stream, std::uint64_t length) = 0;

    // Bytes of a stream, in order; returns how many it took up at once.
    virtual Result<std::size_t> received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin) = 0;
    // The client reset the stream or asked us to stop sending on it.
    virtual Status streamReset(std::int64_t stream) = 0;
    // The stream is gone: what was kept for it may go.
    virtual Status streamClosed(std::int64_t stream, std::uint64_t applicationError) = 0;
};

}  // namespace ovelund::bench
