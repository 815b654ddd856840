#include "session/frame_reader.h"

#include <algorithm>

namespace ovelund::session {

void appendFrame(dns::Bytes& out, std::span<const std::uint8_t> message)
{
    dns::appendU16(out, static_cast<std::uint16_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
}

std::span<std::uint8_t> FrameReader::room(std::size_t size)
{
    // What was handed out goes first, so the buffer stays the size of a few
    // frames however long the stream runs.
    if (start_ > 0) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() < end_ + size) buffer_.resize(end_ + size);
    return std::span<std::uint8_t>(buffer_).subspan(end_, size);
}

void FrameReader::filled(std::size_t count) { end_ += count; }

std::optional<std::span<const std::uint8_t>> FrameReader::next()
{
    if (end_ - start_ < 2) return std::nullopt;
    const std::size_t length = dns::readU16(buffer_, start_);
    if (end_ - start_ < 2 + length) return std::nullopt;
    const std::span<const std::uint8_t> message = std::span<const std::uint8_t>(buffer_).subspan(start_ + 2, length);
    start_ += 2 + length;
    return message;
}

}  // namespace ovelund::session
