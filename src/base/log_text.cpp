#include "base/log_text.h"

#include <algorithm>

#include "base/format_characters.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace ovelund {

namespace {

bool isPlainAscii(char c)
{
    return c >= 0x20 && c < 0x7F;
}

// Every character taken here is one that quote() escapes too.
bool needsEscape(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    return c == 0x2028 || c == 0x2029 || isFormatCharacter(c);
}

// One character's escape, spelled as quote() spells it, without the quotes.
std::string escapeOf(std::string_view character)
{
    const std::string quoted = quote(character);
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string logText(std::string_view text)
{
    // Most names and messages are plain ASCII.
    if (std::ranges::all_of(text, isPlainAscii)) return std::string{text};

    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decodeUtf8(text);
        const std::size_t length = decoded ? decoded->length : 1;
        const std::string_view character = text.substr(0, length);
        if (decoded && !needsEscape(decoded->value)) {
            out += character;
        } else {
            out += escapeOf(character);
        }
        text.remove_prefix(length);
    }
    return out;
}

}  // namespace ovelund
