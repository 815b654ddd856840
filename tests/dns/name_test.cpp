#include <gtest/gtest.h>

#include <string>

#include "dns/name.h"

namespace ovelund::dns {
namespace {

TEST(MakeAbsolute, AppendsADotUnlessTheNameEndsInAnUnescapedDot)
{
    struct Case {
        std::string_view name;
        std::string_view absolute;
    };
    const Case cases[] = {
        {"", "."},
        {".", "."},
        {"example.com", "example.com."},
        {"example.com.", "example.com."},
        {R"(a\.)", R"(a\..)"},      // the dot is escaped
        {R"(a\\.)", R"(a\\.)"},     // the backslash is escaped, the dot is not
        {R"(a\\\.)", R"(a\\\..)"},  // odd number of backslashes again
        {R"(a\)", R"(a\.)"},
    };
    for (const auto& c : cases) EXPECT_EQ(makeAbsolute(c.name), c.absolute) << c.name;
}

TEST(EncodeName, WritesLabelsAndEscapes)
{
    struct Case {
        std::string_view name;
        Bytes wire;
    };
    const Case cases[] = {
        {".", {0}},
        {"a.bc.", {1, 'a', 2, 'b', 'c', 0}},
        {R"(a\.b.c.)", {3, 'a', '.', 'b', 1, 'c', 0}},
        {R"(a\..)", {2, 'a', '.', 0}},
        {R"(a\\.)", {2, 'a', '\\', 0}},
        {R"(\065\000\255.)", {3, 'A', 0, 255, 0}},
        {R"(\x\ .)", {2, 'x', ' ', 0}},
        {"MiXed.", {5, 'M', 'i', 'X', 'e', 'd', 0}},  // case is kept
    };
    for (const auto& c : cases) {
        const auto wire = encodeName(c.name);
        ASSERT_TRUE(wire) << c.name << ": " << wire.error().text();
        EXPECT_EQ(*wire, c.wire) << c.name;
    }
}

TEST(EncodeName, HoldsTheLimitsOfLabelAndNameLength)
{
    const std::string label63(63, 'x');
    const auto longest = encodeName(label63 + ".");
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), 65u);
    EXPECT_FALSE(encodeName(label63 + "x."));

    // Three 63-byte labels and one of 61 make exactly 255 bytes on the wire.
    const std::string name255 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'y') + ".";
    const auto full = encodeName(name255);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), 255u);
    EXPECT_FALSE(encodeName("z" + name255));

    // An escape counts as the one byte it stands for.
    std::string escaped;
    for (int i = 0; i < 63; ++i) escaped += R"(\046)";
    EXPECT_TRUE(encodeName(escaped + "."));
}

TEST(EncodeName, RejectsMalformedNames)
{
    const std::string_view names[] = {
        "a..b.", ".a.", "..",           // empty labels
        R"(\25.)", R"(\2x5.)", R"(\256.)",  // bad decimal escapes
        "", "a", R"(a\.)", R"(a\)",     // not absolute, or an escape cut short
    };
    for (const auto name : names) EXPECT_FALSE(encodeName(name)) << name;
}

TEST(SameNameIgnoringCase, FoldsOnlyAsciiLetters)
{
    EXPECT_TRUE(sameNameIgnoringCase(Bytes{3, 'A', 'b', 'C', 0}, Bytes{3, 'a', 'B', 'c', 0}));
    EXPECT_FALSE(sameNameIgnoringCase(Bytes{3, 'a', 'b', 'c', 0}, Bytes{3, 'a', 'b', 'd', 0}));
    EXPECT_FALSE(sameNameIgnoringCase(Bytes{1, 'a', 0}, Bytes{1, 'a', 1, 'a', 0}));
    EXPECT_FALSE(sameNameIgnoringCase(Bytes{1, 0xc0, 0}, Bytes{1, 0xe0, 0}));  // not ASCII
    EXPECT_FALSE(sameNameIgnoringCase(Bytes{1, '[', 0}, Bytes{1, '{', 0}));    // not letters
}

}  // namespace
}  // namespace ovelund::dns
