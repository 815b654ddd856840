#include <gtest/gtest.h>

#include "session/udp/udp_pacing.h"

namespace ovelund::session {
namespace {

using namespace std::chrono_literals;

const Clock::time_point start = Clock::now();

TEST(UdpPacing, TheIntervalFollowsTheRoundTripWithinItsBounds)
{
    struct Case {
        const char* what;
        std::vector<Clock::duration> roundTrips;  // of replies on the first copy
        Clock::duration interval;
    };
    const std::vector<Case> cases = {
        {"nothing timed yet", {}, UdpPacing::initialInterval},
        {"a fast server: the floor", {1ms, 1ms}, UdpPacing::minInterval},
        {"a server at 100 ms: four round trips", {100ms}, 400ms},
        {"a slow server: the ceiling", {900ms}, UdpPacing::maxInterval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UdpPacing pacing;
        for (const auto roundTrip : c.roundTrips) pacing.answered(start, 1, start + roundTrip);
        EXPECT_EQ(pacing.firstInterval(), c.interval);
    }
}

TEST(UdpPacing, AReplyToACopyIsNotTimed)
{
    UdpPacing pacing;
    pacing.answered(start, 2, start + 900ms);
    EXPECT_EQ(pacing.firstInterval(), UdpPacing::initialInterval);
}

TEST(UdpPacing, TheWindowHalvesOnLossOncePerRoundAndGrowsWithReplies)
{
    UdpPacing pacing;
    const std::size_t initial = pacing.window();
    // Two queries of the same round lost: one halving.
    pacing.resent(start, start + 400ms);
    pacing.resent(start + 1ms, start + 401ms);
    EXPECT_EQ(pacing.window(), initial / 2);
    // One sent after that halving lost too: halves again.
    pacing.resent(start + 500ms, start + 900ms);
    EXPECT_EQ(pacing.window(), initial / 4);
    for (int i = 0; i < 10; ++i) pacing.answered(start, 1, start + 1ms);
    EXPECT_EQ(pacing.window(), initial / 4 + 10);
    // Never below the floor.
    for (int i = 0; i < 20; ++i) pacing.resent(start + std::chrono::seconds(i + 2), start + std::chrono::seconds(i + 3));
    EXPECT_EQ(pacing.window(), UdpPacing::minWindow);
    EXPECT_TRUE(pacing.roomFor(UdpPacing::minWindow - 1));
    EXPECT_FALSE(pacing.roomFor(UdpPacing::minWindow));
}

}  // namespace
}  // namespace ovelund::session
