#include <gtest/gtest.h>

#include "base/quote.h"
#include "base/unicode_space.h"

namespace ovelund {
namespace {

TEST(Quote, EscapesWhatCannotBeReadPlainly)
{
    struct Case {
        std::string_view text;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\there\nnl\r", R"("tab\there\nnl\r")"},
        {std::string_view("\x00\x7f", 2), R"("\x00\x7f")"},
        {"\xff\xfe", R"("\xff\xfe")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xc2\x85", R"("\u0085")"},
        {"\xef\xbb\xbfx", R"("\ufeffx")"},
        // Spaces other than U+0020, format characters, separators, private use.
        {"\xe2\x80\x80\xe3\x80\x80\xe2\x80\x8b\xe2\x81\xa4\xe2\x80\xa9\xee\x80\x80",
         R"("\u2000\u3000\u200b\u2064\u2029\ue000")"},
        {"\xf3\xa0\x80\xa0\xf0\x9d\x85\xb3", R"("\U000e0020\U0001d173")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.text;
}

TEST(UnicodeSpace, TrimsEveryWhiteSpaceCharacterAndNothingElse)
{
    EXPECT_EQ(trimSpace(" \t\v\f\r\n x y \xc2\xa0\xe3\x80\x80"), "x y");
    EXPECT_EQ(trimSpace("\xc2\x85x\xe2\x80\xa8"), "x");
    EXPECT_EQ(trimSpace("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero-width space is no White_Space
    EXPECT_EQ(trimSpace("x\xa0"), "x\xa0");                  // a lone byte is no character
    EXPECT_EQ(trimLeadingSpace("  a "), "a ");
    EXPECT_EQ(trimSpace("   "), "");
}

}  // namespace
}  // namespace ovelund
