#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace ovelund {

// Fills the buffer with cryptographically strong random bytes, from a
// generator seeded by the system's random source. Safe to call from any
// number of threads at once.
Status fillSecureRandom(std::span<std::uint8_t> buffer);

// The same bytes drawn a block at a time, for one thread that takes a few
// at a high rate (an identifier and a port for every query): the generator
// makes its bytes in blocks of 64 and a call that asks for 4 pays for one.
class SecureRandomBytes {
public:
    Status fill(std::span<std::uint8_t> buffer);

private:
    std::array<std::uint8_t, 1024> block_{};
    std::size_t used_ = block_.size();
};

}  // namespace ovelund
