#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace ovelund {

// Fills the buffer with cryptographically strong random bytes, from a
// generator seeded by the system's random source. Safe to call from any
// number of threads at once.
Status fillSecureRandom(std::span<std::uint8_t> buffer);

}  // namespace ovelund
