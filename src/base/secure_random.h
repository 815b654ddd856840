#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace ovelund {

// Fills the buffer from the system's cryptographic random source. Safe to
// call from any number of threads at once.
Status fillSecureRandom(std::span<std::uint8_t> buffer);

}  // namespace ovelund
