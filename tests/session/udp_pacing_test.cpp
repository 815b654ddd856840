#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "net/loop.h"
#include "session/udp/udp_pacing.h"
#include "session/udp/udp_resends.h"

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

TEST(UdpPacing, TheWindowIsSharedOutOverTheLoopsWithOneEachAtLeast)
{
    UdpPacing pacing;
    // 64 over 15 loops: four loops get five, the others four.
    EXPECT_TRUE(pacing.roomFor(4, 0, 15));
    EXPECT_FALSE(pacing.roomFor(5, 0, 15));
    EXPECT_TRUE(pacing.roomFor(3, 14, 15));
    EXPECT_FALSE(pacing.roomFor(4, 14, 15));
    // Halved to the floor of four: a loop with nothing out may still send one.
    for (int i = 0; i < 10; ++i) pacing.resent(start + std::chrono::seconds(i), start + std::chrono::seconds(i + 1));
    ASSERT_EQ(pacing.window(), UdpPacing::minWindow);
    EXPECT_TRUE(pacing.roomFor(0, 14, 15));
    EXPECT_FALSE(pacing.roomFor(1, 14, 15));
}

TEST(UdpPacing, RepliesOnManyThreadsAreEachCounted)
{
    UdpPacing pacing;
    constexpr int threads = 8;
    constexpr int repliesEach = 200;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&pacing] {
            for (int i = 0; i < repliesEach; ++i) pacing.answered(start, 1, start + 1ms);
        });
    }
    for (auto& thread : running) thread.join();
    EXPECT_EQ(pacing.window(), UdpPacing::initialWindow + threads * repliesEach);
    EXPECT_TRUE(pacing.heardFromServer());
}

// The instants at which the copies of one query go, the first at `start`,
// until the deadline.
std::vector<Clock::duration> copiesUntil(UdpPacing& pacing, Clock::duration limit, std::uint32_t spread)
{
    const Clock::time_point deadline = start + limit;
    UdpCopies copies(pacing, start, spread);
    std::vector<Clock::duration> sent{Clock::duration::zero()};
    for (Clock::time_point due = copies.firstDue(deadline); due < deadline;
         due = copies.sendAgain(pacing, due, deadline)) {
        sent.push_back(due - start);
    }
    return sent;
}

TEST(UdpCopies, GoOnAtACappedIntervalUntilTheDeadlineOnceTheServerAnswers)
{
    UdpPacing pacing;
    pacing.answered(start, 1, start + 1ms);  // a fast server: the first interval is the floor
    for (const std::uint32_t spread : {0u, 1u, 0xbeefu, 0xffffu}) {
        SCOPED_TRACE(spread);
        const auto sent = copiesUntil(pacing, 10s, spread);
        // 0.2 s, doubling to 1 s, then each second or a little more: at
        // least seven copies in ten seconds, at most one a second beyond the
        // first few.
        ASSERT_GE(sent.size(), 9u);
        EXPECT_LE(sent.size(), 13u);
        for (std::size_t copy = 1; copy < sent.size(); ++copy) {
            const Clock::duration interval = sent[copy] - sent[copy - 1];
            const Clock::duration planned = std::min<Clock::duration>(UdpPacing::minInterval * (1 << (copy - 1)),
                                                                      UdpPacing::maxInterval);
            EXPECT_GE(interval, planned) << "copy " << copy;
            EXPECT_LT(interval, planned + planned / 4) << "copy " << copy;
        }
        EXPECT_GT(sent.back(), 8s);  // still sending near the end
    }
}

TEST(UdpCopies, ASilentServerGetsTheCapWhateverTheTimeLimit)
{
    for (const auto limit : {5s, 30s}) {
        UdpPacing pacing;
        EXPECT_EQ(copiesUntil(pacing, limit, 7).size(), UdpPacing::maxCopies);
    }
}

TEST(UdpCopies, QueriesSentTogetherAreSentAgainApart)
{
    UdpPacing pacing;
    std::vector<Clock::time_point> due;
    for (std::uint32_t identifier = 0; identifier < 64; ++identifier) {
        due.push_back(UdpCopies(pacing, start, identifier).firstDue(start + 5s));
    }
    std::ranges::sort(due);
    const auto distinct = static_cast<std::size_t>(std::ranges::distance(due.begin(), std::ranges::unique(due).begin()));
    EXPECT_GE(distinct, 6u);
}

TEST(UdpWakes, EntriesDroppedDoNotComeAndTheOthersStillDoInOrder)
{
    net::Loop loop;
    std::vector<int> came;
    UdpWakes<int> wakes(loop, [&came](const int& key, Clock::time_point) { came.push_back(key); });
    const Clock::time_point now = loop.now();
    // The earliest, which the timer waits for, is among those dropped.
    for (const int key : {2, 5, 1, 4, 3}) wakes.at(now + key * 10ms, key);
    wakes.dropEnded([](const int& key) { return key % 2 == 1; });
    EXPECT_EQ(wakes.size(), 2u);

    ASSERT_TRUE(loop.run());

    EXPECT_EQ(came, (std::vector{2, 4}));
}

}  // namespace
}  // namespace ovelund::session
