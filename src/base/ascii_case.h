#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ovelund {

// Case rules of ASCII letters only: other bytes, UTF-8 ones included, stay.

constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLower(std::string_view text)
{
    std::string lower{text};
    std::ranges::transform(lower, lower.begin(), [](char c) { return asciiLower(c); });
    return lower;
}

}  // namespace ovelund
