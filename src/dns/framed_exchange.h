#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "dns/deadline.h"
#include "dns/message.h"

namespace ovelund::dns {

// The largest message that a 2-byte length can frame, and so the largest
// reply read over any transport here.
inline constexpr std::size_t maxMessageSize = 65535;

// A connected stream of bytes: a TCP socket, or a TLS session over one.
// Error texts are the reason alone, as the socket's are.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Every byte, or an error.
    virtual Status send(std::span<const std::uint8_t> bytes, const Deadline& deadline) = 0;

    // Waits for the next bytes and gives how many arrived, 0 when the peer
    // has closed the stream.
    virtual Result<std::size_t> receive(std::span<std::uint8_t> buffer, const Deadline& deadline) = 0;
};

// A query that no 2-byte length can frame (or too short for a header) is
// refused before any connection is made.
Status checkFramable(std::span<const std::uint8_t> query);

// One exchange over a stream, each message behind its 2-byte length (RFC
// 1035, 4.2.2). `connection` names the stream in errors, e.g.
// "tcp 192.0.2.1:53" gives "write tcp 192.0.2.1:53: broken pipe". A reply
// with another identifier is an error. The query has passed checkFramable.
Result<Message> exchangeFramed(ByteStream& stream, std::span<const std::uint8_t> query, const Deadline& deadline,
                               std::string_view connection);

}  // namespace ovelund::dns
