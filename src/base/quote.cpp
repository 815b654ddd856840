#include "base/quote.h"

#include "base/format_characters.h"
#include "base/utf8.h"

namespace ovelund {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Spaces other than U+0020, format characters, the line and paragraph
// separators and private-use code points print as escapes: they are
// invisible or ambiguous in an error line.
bool isPrintable(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) return false;
    if (isFormatCharacter(c) || c == 0x2028 || c == 0x2029) return false;
    if (c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) return false;
    return c < 0xE000 || c > 0xF8FF;
}

void appendHex(std::string& out, char32_t value, int digits)
{
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        auto decoded = decodeUtf8(text);
        if (!decoded) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text.front()), 2);
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->value;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (isPrintable(c)) {
                out.append(text.substr(0, decoded->length));
            } else if (c < 0x80) {
                out += "\\x";
                appendHex(out, c, 2);
            } else if (c < 0x10000) {
                out += "\\u";
                appendHex(out, c, 4);
            } else {
                out += "\\U";
                appendHex(out, c, 8);
            }
        }
        text.remove_prefix(decoded->length);
    }
    out += '"';
    return out;
}

}  // namespace ovelund
