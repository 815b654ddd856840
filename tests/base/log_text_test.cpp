#include <gtest/gtest.h>

#include <string_view>

#include "base/log_text.h"

namespace ovelund {
namespace {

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
    };
    for (const auto& c : cases) EXPECT_EQ(logText(c.text), c.logged) << c.logged;
}

}  // namespace
}  // namespace ovelund
