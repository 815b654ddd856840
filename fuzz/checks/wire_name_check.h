#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace ovelund::fuzz {

// A name in uncompressed wire form: labels of at most 63 bytes ending in the
// root label exactly at its end, at most 255 bytes in all, which readName
// reads back whole.
Status checkWireName(std::span<const std::uint8_t> name);

}  // namespace ovelund::fuzz
