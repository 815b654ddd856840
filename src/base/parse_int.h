#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// A signed decimal integer: an optional single "+" or "-", then one or more
// ASCII digits, nothing else; it must fit 64 bits. Errors read
// `parse int: parsing "<text>": invalid syntax` or `...: value out of range`,
// the text quoted with escapes.
Result<std::int64_t> parseInt(std::string_view text);

}  // namespace ovelund
