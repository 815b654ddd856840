#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dns/wire.h"

namespace ovelund::session {

// Adds a message behind its 2-byte length (RFC 1035, 4.2.2) to what a
// stream connection is to write. The message fits one: it is a query of
// ours, at most a header and one question.
void appendFrame(dns::Bytes& out, std::span<const std::uint8_t> message);

// Cuts the bytes read from a stream into the messages framed in them, as
// they arrive in pieces of any size.
class FrameReader {
public:
    // Where the next bytes read go: at least `size` bytes of room.
    std::span<std::uint8_t> room(std::size_t size);
    // How many of them were filled.
    void filled(std::size_t count);

    // The next whole message, without its length; it stays valid until the
    // next call of any member. Nothing while the frame is incomplete.
    std::optional<std::span<const std::uint8_t>> next();

private:
    dns::Bytes buffer_;
    std::size_t start_ = 0;  // first byte not handed out yet
    std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace ovelund::session
