#pragma once

#include <cstddef>
#include <string_view>

namespace ovelund {

// White space by the Unicode White_Space property, read from UTF-8 text.
// Bytes that are not valid UTF-8 are never white space.

// Length in bytes of the white-space character at the start of the text, or 0.
std::size_t leadingSpaceLength(std::string_view text);

std::string_view trimLeadingSpace(std::string_view text);
std::string_view trimSpace(std::string_view text);

}  // namespace ovelund
