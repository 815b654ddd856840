#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "net/deadline.h"

namespace ovelund::net {
namespace {

TEST(Deadline, ALimitOfZeroOrBelowHasPassedAlready)
{
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(limit);
        const Deadline deadline = Deadline::after(limit);
        EXPECT_TRUE(deadline.passed());
        EXPECT_EQ(deadline.remaining(), Deadline::Clock::duration::zero());
    }
}

TEST(Deadline, TheLongestLimitEndsAtTheClocksLastInstantInsteadOfWrapping)
{
    const Deadline deadline = Deadline::after(std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(deadline.passed());
    EXPECT_GT(deadline.remaining(), std::chrono::hours(24 * 365));
}

TEST(Deadline, RemainingTimeShrinksTowardsTheLimit)
{
    const Deadline deadline = Deadline::after(std::chrono::nanoseconds(std::chrono::hours(1)).count());
    const auto first = deadline.remaining();
    EXPECT_LE(first, std::chrono::hours(1));
    EXPECT_GT(first, std::chrono::minutes(59));
    EXPECT_LE(deadline.remaining(), first);
}

}  // namespace
}  // namespace ovelund::net
