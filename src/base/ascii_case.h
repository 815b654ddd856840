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

// `lowerPrefix` must be in lower case.
constexpr bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix)
{
    return text.size() >= lowerPrefix.size()
        && std::ranges::equal(text.substr(0, lowerPrefix.size()), lowerPrefix,
                              [](char a, char b) { return asciiLower(a) == b; });
}

}  // namespace ovelund
