#include "base/unicode_space.h"

#include "base/utf8.h"

namespace ovelund {

namespace {

bool isWhiteSpace(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Length of the white-space character that ends the text, or 0.
std::size_t trailingSpaceLength(std::string_view text)
{
    // A UTF-8 sequence is at most four bytes: try each start that fits.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto tail = text.substr(text.size() - length);
        auto decoded = decodeUtf8(tail);
        if (decoded && decoded->length == length) return isWhiteSpace(decoded->value) ? length : 0;
    }
    return 0;
}

}  // namespace

std::size_t leadingSpaceLength(std::string_view text)
{
    auto decoded = decodeUtf8(text);
    return decoded && isWhiteSpace(decoded->value) ? decoded->length : 0;
}

std::string_view trimLeadingSpace(std::string_view text)
{
    while (std::size_t length = leadingSpaceLength(text)) text.remove_prefix(length);
    return text;
}

std::string_view trimSpace(std::string_view text)
{
    text = trimLeadingSpace(text);
    while (std::size_t length = trailingSpaceLength(text)) text.remove_suffix(length);
    return text;
}

}  // namespace ovelund
