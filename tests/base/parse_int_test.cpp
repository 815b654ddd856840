#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/parse_int.h"

namespace ovelund {
namespace {

TEST(ParseInt, ReadsSignedDecimalIntegers)
{
    struct Case {
        std::string_view text;
        std::int64_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"2", 2},
        {"+2", 2},
        {"-0", 0},
        {"007", 7},
        {"-15", -15},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"0000000000000000000000009223372036854775807", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        auto value = parseInt(c.text);
        ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().text();
        EXPECT_EQ(*value, c.value) << c.text;
    }
}

TEST(ParseInt, RefusesAnythingElseNamingTheText)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", R"(parse int: parsing "": invalid syntax)"},
        {"+", R"(parse int: parsing "+": invalid syntax)"},
        {"-", R"(parse int: parsing "-": invalid syntax)"},
        {"2.5", R"(parse int: parsing "2.5": invalid syntax)"},
        {" 2", R"(parse int: parsing " 2": invalid syntax)"},
        {"2 ", R"(parse int: parsing "2 ": invalid syntax)"},
        {"--2", R"(parse int: parsing "--2": invalid syntax)"},
        {"+-2", R"(parse int: parsing "+-2": invalid syntax)"},
        {"1_0", R"(parse int: parsing "1_0": invalid syntax)"},
        {"0x1", R"(parse int: parsing "0x1": invalid syntax)"},
        {"abc", R"(parse int: parsing "abc": invalid syntax)"},
        {"\xd9\xa3", "parse int: parsing \"\xd9\xa3\": invalid syntax"},  // ARABIC-INDIC DIGIT THREE
        {"9\"\n", R"(parse int: parsing "9\"\n": invalid syntax)"},
        // Syntax is judged before size.
        {"99999999999999999999x", R"(parse int: parsing "99999999999999999999x": invalid syntax)"},
        {"9223372036854775808", R"(parse int: parsing "9223372036854775808": value out of range)"},
        {"-9223372036854775809", R"(parse int: parsing "-9223372036854775809": value out of range)"},
        {"99999999999999999999", R"(parse int: parsing "99999999999999999999": value out of range)"},
        {"18446744073709551616", R"(parse int: parsing "18446744073709551616": value out of range)"},
    };
    for (const auto& c : cases) {
        auto value = parseInt(c.text);
        ASSERT_FALSE(value.has_value()) << c.text << " gave " << *value;
        EXPECT_EQ(value.error().text(), c.error);
    }
}

}  // namespace
}  // namespace ovelund
