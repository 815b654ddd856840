#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/recent_rate.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;

TEST(RecentRate, CountsTheRowsOfTheLastWindowOnly)
{
    using Readings = std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>>;
    struct Case {
        const char* what;
        Readings readings;
        std::optional<double> rate;
    };
    const Case cases[] = {
        {"no reading", {}, std::nullopt},
        {"one reading", {{0ms, 5}}, std::nullopt},
        {"readings at one instant", {{0ms, 0}, {0ms, 5}}, std::nullopt},
        {"shorter than the window: since the first", {{0ms, 0}, {500ms, 10}, {1000ms, 30}}, 30.0},
        // 100 rows a second for 10 s, then none for 3 s: the window of 5 s
        // holds 2 s of the first pace.
        {"longer than the window: its last 5 s",
         {{0ms, 0}, {5000ms, 500}, {8000ms, 800}, {10000ms, 1000}, {11000ms, 1000}, {13000ms, 1000}}, 40.0},
        {"nothing ended in the window", {{0ms, 0}, {1000ms, 7}, {7000ms, 7}, {12000ms, 7}}, 0.0},
    };
    for (const Case& c : cases) {
        RecentRate rate(5s);
        const auto start = RecentRate::Clock::time_point{};
        for (const auto& [at, rows] : c.readings) rate.add(start + at, rows);
        EXPECT_EQ(rate.perSecond(), c.rate) << c.what;
    }
}

}  // namespace
}  // namespace ovelund
