#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/duration_text.h"

namespace ovelund {
namespace {

TEST(DurationText, PrintsTheLargestFittingUnitsWithoutTrailingZeros)
{
    constexpr std::int64_t second = 1'000'000'000;
    struct Case {
        std::int64_t nanoseconds;
        std::string_view text;
    };
    const Case cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {800, "800ns"},
        {999, "999ns"},
        {1000, "1\xc2\xb5s"},
        {1500, "1.5\xc2\xb5s"},
        {1001, "1.001\xc2\xb5s"},
        {999'999, "999.999\xc2\xb5s"},
        {1'000'000, "1ms"},
        {250'000'000, "250ms"},
        {1'000'001, "1.000001ms"},
        {999'999'999, "999.999999ms"},
        {second, "1s"},
        {3 * second, "3s"},
        {12 * second + 250'000'000, "12.25s"},
        {second + 1, "1.000000001s"},
        {59 * second, "59s"},
        {60 * second, "1m0s"},
        {90 * second, "1m30s"},
        {3600 * second, "1h0m0s"},
        {3661 * second + 500'000'000, "1h1m1.5s"},
        {100 * 3600 * second, "100h0m0s"},
        {-5 * second, "-5s"},
        {-1500, "-1.5\xc2\xb5s"},
        {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
        {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(durationText(c.nanoseconds), c.text) << c.nanoseconds;
}

}  // namespace
}  // namespace ovelund
