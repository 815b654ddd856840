#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace ovelund::quic {

class QuicConnection;

// Stream data the application has ready to send: where it is (it must stay
// where it is until the stream is closed or the bytes are acknowledged) and
// whether it ends the stream's send side.
struct OutgoingData {
    std::int64_t stream = -1;  // -1: nothing to send
    std::span<const std::uint8_t> bytes;
    bool fin = false;
};

// The protocol that runs on a QUIC connection (DNS over QUIC, HTTP/3): the
// connection calls it from the loop, and it answers through the connection.
// A failure it returns closes the connection with that cause.
class QuicApplication {
public:
    virtual ~QuicApplication() = default;

    // The handshake is over: the certificate passed and the protocol was
    // agreed. Streams may be opened once streamsAvailable() says so.
    virtual Status connected() = 0;

    // The peer allows more streams of ours to be opened.
    virtual void streamsAvailable() = 0;

    // What to send next, in the order the application wants it sent; called
    // again until it has nothing more or the connection cannot take more.
    virtual OutgoingData nextToSend() = 0;
    // This many bytes of what nextToSend() gave went into packets.
    virtual Status sent(std::int64_t stream, std::size_t bytes) = 0;
    // The stream cannot take more data until the peer allows it
    // (streamUnblocked follows), or its send side is closed already.
    virtual void sendBlocked(std::int64_t stream) = 0;
    virtual void sendShut(std::int64_t stream) = 0;
    virtual void streamUnblocked(std::int64_t stream) = 0;
    // The peer acknowledged bytes of a stream.
    virtual Status acknowledged(std::int64_t stream, std::uint64_t offset, std::uint64_t length) = 0;

    // Bytes of a stream, in order; returns how many it took up (the rest it
    // gives back later with QuicConnection::consume()).
    virtual Result<std::size_t> received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin) = 0;
    // The peer reset the stream's data to us, or asked us to stop sending.
    virtual Status streamReset(std::int64_t stream, std::uint64_t applicationError) = 0;
    // The stream is gone from the connection (both sides done, or reset).
    virtual Status streamClosed(std::int64_t stream, bool withError, std::uint64_t applicationError) = 0;

    // The connection has ended, for the reason given; nothing is sent or
    // received on it any more. Called once.
    virtual void closed(const Error& why) = 0;

    // The name of an application error code ("DOQ_PROTOCOL_ERROR"), empty
    // when the protocol does not define it.
    virtual std::string errorName(std::uint64_t code) const = 0;
};

}  // namespace ovelund::quic
