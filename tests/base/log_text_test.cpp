#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log_text.h"
#include "base/quote.h"

namespace ovelund {
namespace {

std::string utf8Of(char32_t c)
{
    const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    if (c < 0x80) return {byte(c)};
    if (c < 0x800) return {byte(0xC0 | c >> 6), byte(0x80 | (c & 0x3F))};
    if (c < 0x10000) return {byte(0xE0 | c >> 12), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
    return {byte(0xF0 | c >> 18), byte(0x80 | (c >> 12 & 0x3F)), byte(0x80 | (c >> 6 & 0x3F)), byte(0x80 | (c & 0x3F))};
}

TEST(LogText, EscapesWhatATerminalWouldActOnAndNothingElse)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        std::string_view logged;
    };
    const Case cases[] = {
        {"", ""},
        {"h.example", "h.example"},
        // A forged TXT text: one line, and no escape sequence left.
        {"64001\n\x1b[2JAS9  forged.test", R"(64001\n\x1b[2JAS9  forged.test)"},
        {"\t\r\a\b\f\v", R"(\t\r\a\b\f\v)"},
        {"a\0b\x7f"sv, R"(a\x00b\x7f)"},
        // Backslashes and quotes stay: texts written by quote() come out as they went in.
        {R"(a\nb\\c)", R"(a\nb\\c)"},
        {R"(parse "https://a\\b": invalid character "\\" in host name)",
         R"(parse "https://a\\b": invalid character "\\" in host name)"},
        // Valid UTF-8 that shows as text stays.
        {"b\xc3\xbc" "cher.de \xc2\xa0 \xf0\x9f\x98\x80", "b\xc3\xbc" "cher.de \xc2\xa0 \xf0\x9f\x98\x80"},
        // C1 controls, U+009B being CSI.
        {"\xc2\x9b" "2J\xc2\x85x\xc2\x80", R"(\u009b2J\u0085x\u0080)"},
        // Bytes that are not UTF-8, each on its own: a lone C1 byte, a cut
        // sequence, an overlong line feed, a surrogate.
        {"\x9b" "2J", R"(\x9b2J)"},
        {"a\xc3", R"(a\xc3)"},
        {"\xc0\x8a", R"(\xc0\x8a)"},
        {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"\xff\xfe", R"(\xff\xfe)"},
        // Line and paragraph separators, and the characters that reorder a line.
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"(a\u2028b\u2029)"},
        {"\xe2\x80\xae" "cba\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f", R"(\u202ecba\u2066\u2069\u200f)"},
        // Format characters, which make a host look like another: zero-width
        // space and joiner, word joiner, the byte-order mark, the soft
        // hyphen, the Arabic letter mark, a tag, and the last ones added.
        {"a\xe2\x80\x8b.example\xe2\x80\x8d", R"(a\u200b.example\u200d)"},
        {"\xef\xbb\xbf" "bom\xe2\x81\xa0.example", R"(\ufeffbom\u2060.example)"},
        {"soft\xc2\xad" "hy\xd8\x9c", R"(soft\u00adhy\u061c)"},
        {"\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", R"(\U000e0001\U000e007f)"},
        {"\xf0\x93\x90\xb9\xf0\x93\x90\xbf", R"(\U00013439\U0001343f)"},
        // Their neighbours are letters and stay.
        {"\xd8\x9b\xd8\x9d\xe2\x81\xa5\xef\xbb\xbe\xf0\x93\x91\x80",
         "\xd8\x9b\xd8\x9d\xe2\x81\xa5\xef\xbb\xbe\xf0\x93\x91\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(logText(c.text), c.logged) << c.logged;
}

// Whatever the log escapes, it spells as quote() does, so one character reads
// the same in a log line and in an error text.
TEST(LogText, EscapesEveryCharacterAsQuoteDoes)
{
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string character = utf8Of(c);
        const std::string logged = logText(character);
        if (logged == character) continue;
        const std::string quoted = quote(character);
        ASSERT_EQ(logged, quoted.substr(1, quoted.size() - 2)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace ovelund
