#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ovelund {

struct CodePoint {
    char32_t value;
    std::size_t length;  // bytes it takes in the text
};

// The code point at the start of the text, or nothing when the text is empty
// or does not begin with a valid, shortest-form UTF-8 sequence.
std::optional<CodePoint> decodeUtf8(std::string_view text);

}  // namespace ovelund
