#include "base/percent_encoding.h"

#include "base/quote.h"

namespace ovelund {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

char hexByte(char high, char low)
{
    return static_cast<char>(hexValue(high) * 16 + hexValue(low));
}

Error invalidEscape(std::string_view fromPercent)
{
    return Error("invalid URL escape " + quote(fromPercent.substr(0, 3)));
}

Result<std::string> percentDecode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return std::unexpected(invalidEscape(text.substr(i)));
        }
        decoded += hexByte(text[i + 1], text[i + 2]);
        i += 2;
    }
    return decoded;
}

std::string percentEncode(std::string_view text, const ByteSet& kept)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (kept.contains(c)) {
            encoded += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += digits[byte >> 4];
        encoded += digits[byte & 0xF];
    }
    return encoded;
}

}  // namespace ovelund
