#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovelund::dns {

// Bytes of a message or of a part of one, as they stand on the wire.
using Bytes = std::vector<std::uint8_t>;

// The largest message that a 2-byte length can frame, and so the largest
// reply read over any transport here.
inline constexpr std::size_t maxMessageSize = 65535;

// The fixed header every message starts with.
inline constexpr std::size_t headerSize = 12;

// Network byte order; the caller has checked that the bytes are there.
inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

inline void appendU16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

}  // namespace ovelund::dns
