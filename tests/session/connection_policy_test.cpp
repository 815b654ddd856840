// The rules the connection-based sessions share: how the queries of a
// connection that ended are judged, what a server's limit per connection
// teaches, and how the run's connection budget moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/connection_policy.h"

namespace ovelund::session {
namespace {

using namespace std::chrono_literals;

std::vector<QueryStanding*> pointersTo(std::vector<QueryStanding>& queries)
{
    std::vector<QueryStanding*> pointers;
    for (QueryStanding& query : queries) pointers.push_back(&query);
    return pointers;
}

struct Fixture {
    std::shared_ptr<ConnectionBudget> budget = std::make_shared<ConnectionBudget>();
    ConnectionPolicy policy{Limits{.connections = ConnectionBudget::bound, .resends = 2, .budget = budget}};

    // Ends a connection that mayOpen allowed, with these queries out on it,
    // while `others` are open beside it.
    std::vector<bool> end(const ConnectionRecord& record, Ending ending, std::vector<QueryStanding>& sent,
                          std::size_t others = 0,
                          std::optional<std::chrono::steady_clock::time_point> now = std::nullopt)
    {
        for (std::size_t n = 0; n <= others; ++n) EXPECT_TRUE(policy.mayOpen(record.group, n, false));
        auto fails = policy.ended(record, ending, pointersTo(sent), {}, now);
        for (std::size_t n = 0; n < others; ++n) budget->closed();
        return fails;
    }
};

TEST(ConnectionPolicy, TheQueriesOfAConnectionThatEndedUnderThemAreSplitIntoTwoSuspectGroups)
{
    for (const Ending ending : {Ending::broken, Ending::serverClosed}) {
        Fixture fixture;
        std::vector<QueryStanding> sent(5);
        const auto fails = fixture.end({0, 5, 0}, ending, sent, 3);

        EXPECT_EQ(fails, std::vector<bool>(5, false));
        EXPECT_NE(sent[0].group, 0u);
        EXPECT_EQ(sent[0].group, sent[2].group);  // the first half, rounded up
        EXPECT_NE(sent[2].group, sent[3].group);
        EXPECT_EQ(sent[3].group, sent[4].group);
        for (const QueryStanding& query : sent) EXPECT_EQ(query.endedUnder, 1u);
        // A healthy connection that ended early among four: the run holds
        // three.
        EXPECT_EQ(fixture.budget->ceiling(), 3u);
    }
}

TEST(ConnectionPolicy, AQueryAloneFailsOnlyOnceItHadBeenASuspect)
{
    Fixture fixture;
    std::vector<QueryStanding> alone(1);
    EXPECT_EQ(fixture.end({0, 1, 0}, Ending::broken, alone, 1), std::vector<bool>{false});
    EXPECT_EQ(fixture.budget->ceiling(), 1u);
    EXPECT_NE(alone[0].group, 0u);  // it goes again alone, on a fresh connection

    EXPECT_EQ(fixture.end({alone[0].group, 1, 0}, Ending::broken, alone), std::vector<bool>{true});
    // Its cause is found: the connection it cost is given back.
    EXPECT_EQ(fixture.budget->ceiling(), 2u);
}

TEST(ConnectionPolicy, SuspectsThatKeepEndingConnectionsFailAtTheBound)
{
    Fixture fixture;
    std::vector<QueryStanding> sent(2);
    for (unsigned round = 1; round <= ConnectionPolicy::mostEndingsUnder; ++round) {
        EXPECT_EQ(fixture.end({sent[0].group, 2, 0}, Ending::broken, sent), std::vector<bool>(2, false)) << round;
    }
    EXPECT_EQ(fixture.end({sent[0].group, 2, 0}, Ending::broken, sent), std::vector<bool>(2, true));
}

TEST(ConnectionPolicy, EndingsThatImplicateNoQuery)
{
    struct Case {
        std::string name;
        Ending ending;
    };
    for (const Case& c : {Case{"closed by the session while idle", Ending::idle},
                          Case{"the server said it is done", Ending::serverDone}}) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        std::vector<QueryStanding> sent(3);
        EXPECT_EQ(fixture.end({0, 3, 1}, c.ending, sent), std::vector<bool>(3, false));
        for (const QueryStanding& query : sent) EXPECT_EQ(query.group, 0u);
        EXPECT_EQ(fixture.budget->ceiling(), ConnectionBudget::start);
        EXPECT_EQ(fixture.budget->open(), 0u);
    }
}

TEST(ConnectionPolicy, QueriesWaitingForAConnectionThatNeverOpenedFailAfterTheAttemptsAllowed)
{
    Fixture fixture;
    std::vector<QueryStanding> waiting(1);
    for (unsigned attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(fixture.policy.mayOpen(0, 0, false));
        const auto fails = fixture.policy.ended({0, 1, 0}, Ending::neverOpened, {}, pointersTo(waiting));
        EXPECT_EQ(fails, std::vector<bool>{attempt > 2}) << attempt;
    }
    EXPECT_EQ(waiting[0].group, 0u);  // never a suspect: nothing was sent
}

TEST(ConnectionPolicy, TheSameNumberOfAnswersTwiceBeforeAQuietEndIsTheServersLimit)
{
    Fixture fixture;
    std::vector<QueryStanding> none;
    fixture.end({0, 10, 10}, Ending::serverClosed, none);
    EXPECT_EQ(fixture.budget->queriesPerConnection(), 0u);  // once could be chance
    // An end under queries left unanswered says nothing of a limit: one of
    // them may have caused it.
    std::vector<QueryStanding> left(5);
    fixture.end({0, 15, 10}, Ending::broken, left);
    EXPECT_EQ(fixture.budget->queriesPerConnection(), 0u);
    fixture.end({0, 10, 10}, Ending::broken, none);
    EXPECT_EQ(fixture.budget->queriesPerConnection(), 10u);

    // Once known, an end after that many answers implicates nobody.
    std::vector<QueryStanding> second(35);
    const auto fails = fixture.end({0, 45, 10}, Ending::broken, second);
    EXPECT_EQ(fails, std::vector<bool>(35, false));
    for (const QueryStanding& query : second) EXPECT_EQ(query.endedUnder, 0u);
    // No connection is given more than the server answers on one.
    EXPECT_EQ(fixture.policy.room({0, 0, 0}, 0), 10u);
    EXPECT_EQ(fixture.policy.room({0, 7, 0}, 2), 3u);
    EXPECT_EQ(fixture.policy.room({0, 10, 0}, 0), 0u);
}

TEST(ConnectionPolicy, HowAConnectionTheServerEndedUnderQueriesIsJudgedByTheTimeSinceItsLastTraffic)
{
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::string name;
        Ending ending;
        std::size_t answered;
        std::chrono::milliseconds quiet;    // from the last traffic to the end
        std::chrono::milliseconds fastest;  // the session's fastest answer; 0: none yet
        bool limitOfOne;
        bool closedForQuiet;  // else suspects, unless the limit explains it
    };
    const std::vector<Case> cases = {
        {"closed right after its one answer: one query per connection", Ending::serverClosed, 1, 1ms, 1ms,
         true, false},
        {"closed after one answer, but long after: for quiet", Ending::serverClosed, 1, 300ms, 1ms, false, true},
        {"closed long after its last answer of many", Ending::serverClosed, 40, 300ms, 1ms, false, true},
        {"closed soon after the last traffic: a refusal", Ending::serverClosed, 5, 10ms, 1ms, false, false},
        {"within four of the fastest answers of a far server: a refusal", Ending::serverClosed, 5, 60ms, 20ms,
         false, false},
        {"reset, however long after", Ending::broken, 5, 300ms, 1ms, false, false},
        {"reset right after one answer", Ending::broken, 1, 1ms, 1ms, false, false},
        {"before any answer in the session, nothing to measure by", Ending::serverClosed, 0, 300ms, 0ms, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        if (c.fastest > 0ms) fixture.policy.answered(c.fastest);
        std::vector<QueryStanding> sent(3);
        const ConnectionRecord record{0, c.answered + 3, c.answered, now - c.quiet};
        const auto fails = fixture.end(record, c.ending, sent, 3, now);

        EXPECT_EQ(fails, std::vector<bool>(3, false));
        EXPECT_EQ(fixture.budget->queriesPerConnection(), c.limitOfOne ? 1u : 0u);
        const bool asTheyWere = c.limitOfOne || c.closedForQuiet;
        for (const QueryStanding& query : sent) {
            EXPECT_EQ(query.group == 0, asTheyWere);
            EXPECT_EQ(query.endedUnder, asTheyWere ? 0u : 1u);
            EXPECT_EQ(query.closedWaiting, c.closedForQuiet ? 1u : 0u);
        }
        // A close for quiet says the server is short of connections: one
        // fewer, and a pause before the next.
        EXPECT_EQ(fixture.budget->ceiling(), c.limitOfOne ? ConnectionBudget::start : 3u);
        const auto pause = fixture.policy.pausedUntil() - now;
        if (c.closedForQuiet) {
            EXPECT_GE(pause, ConnectionPolicy::waitedClosePause);
            EXPECT_LE(pause, 2 * ConnectionPolicy::waitedClosePause);
        } else {
            EXPECT_LE(pause, std::chrono::steady_clock::duration::zero());
        }
    }
}

TEST(ConnectionPolicy, QueriesClosedUnderForQuietFailOnlyAtTheBound)
{
    Fixture fixture;
    fixture.policy.answered(1ms);
    std::vector<QueryStanding> alone(1);
    for (unsigned round = 1; round <= ConnectionPolicy::mostEndingsUnder + 1; ++round) {
        const auto now = std::chrono::steady_clock::now();
        const auto fails = fixture.end({0, 1, 0, now - 500ms}, Ending::serverClosed, alone, 0, now);
        EXPECT_EQ(fails, std::vector<bool>{round > ConnectionPolicy::mostEndingsUnder}) << round;
    }
    EXPECT_EQ(alone[0].group, 0u);
}

TEST(ConnectionPolicy, SuspectsClosedUnderForQuietGoBackAmongTheOthers)
{
    // A close for quiet is no query's doing. Kept apart, the suspects would
    // hold a connection of their own beside the others, and a server that
    // closes quiet connections while many are open would close theirs and
    // every other quiet one again and again.
    Fixture fixture;
    fixture.policy.answered(1ms);
    const auto now = std::chrono::steady_clock::now();
    std::vector<QueryStanding> suspects(2, QueryStanding{.group = 7, .endedUnder = 1});
    const auto fails = fixture.end({7, 2, 0, now - 500ms}, Ending::serverClosed, suspects, 0, now);

    EXPECT_EQ(fails, std::vector<bool>(2, false));
    for (const QueryStanding& query : suspects) {
        EXPECT_EQ(query.group, 0u);
        EXPECT_EQ(query.endedUnder, 1u);  // what they were suspected of stays counted
        EXPECT_EQ(query.closedWaiting, 1u);
    }
}

TEST(ConnectionPolicy, AQueryThatEndsItsOwnConnectionClearsALimitOfOneItMadeUp)
{
    // The second query on a connection ends it; the first was answered:
    // that looks like a server that takes one query per connection.
    Fixture fixture;
    fixture.policy.answered(1ms);
    const auto now = std::chrono::steady_clock::now();
    std::vector<QueryStanding> culprit(1);
    EXPECT_EQ(fixture.end({0, 2, 1, now}, Ending::serverClosed, culprit, 0, now), std::vector<bool>{false});
    EXPECT_EQ(fixture.budget->queriesPerConnection(), 1u);
    // Alone, it ends its connection before any answer, which no limit
    // explains: a suspect, then its own failure, and the limit goes.
    EXPECT_EQ(fixture.end({0, 1, 0, now}, Ending::serverClosed, culprit, 0, now), std::vector<bool>{false});
    EXPECT_NE(culprit[0].group, 0u);
    EXPECT_EQ(fixture.end({culprit[0].group, 1, 0, now}, Ending::serverClosed, culprit, 0, now),
              std::vector<bool>{true});
    EXPECT_EQ(fixture.budget->queriesPerConnection(), 0u);
}

TEST(ConnectionPolicy, AHealthyConnectionThatFailedBeforeAnyAnswerHoldsTheNextBackLongerEachTime)
{
    Fixture fixture;
    const auto now = std::chrono::steady_clock::now();
    const auto pauseAfter = [&](const ConnectionRecord& record, bool failed) {
        return fixture.policy.pauseAfter(record, failed, now) - now;
    };
    const auto first = pauseAfter({0, 3, 0}, true);
    EXPECT_GE(first, 5ms);
    EXPECT_LE(first, 10ms);
    const auto second = pauseAfter({0, 3, 0}, true);
    EXPECT_GE(second, 10ms);
    EXPECT_LE(second, 20ms);
    // A suspects' connection, or one that ended without a fault, changes nothing.
    EXPECT_EQ(pauseAfter({1, 3, 0}, true), second);
    EXPECT_EQ(pauseAfter({0, 3, 0}, false), second);
    // One that answered lifts the pause, and the next failure starts over.
    EXPECT_LE(fixture.policy.pauseAfter({0, 3, 1}, true, now), now);
    EXPECT_LE(pauseAfter({0, 3, 0}, true), 10ms);
}

TEST(ConnectionBudget, EachLoopWithinItsShareOfTheCeilingAndUpToTheBoundForDeepQueues)
{
    ConnectionBudget budget(4, 6);
    for (std::size_t loop = 0; loop < 2; ++loop) {
        EXPECT_TRUE(budget.tryOpen(0, 2, loop, false, true));
        EXPECT_TRUE(budget.tryOpen(1, 2, loop, false, false));
        EXPECT_FALSE(budget.tryOpen(2, 2, loop, false, false)) << loop;  // its share of four
    }
    EXPECT_TRUE(budget.tryOpen(2, 2, 0, true, false));
    EXPECT_TRUE(budget.tryOpen(3, 2, 0, true, false));
    EXPECT_FALSE(budget.tryOpen(4, 2, 0, true, false));  // the bound
    EXPECT_EQ(budget.open(), 6u);
    for (int n = 0; n < 6; ++n) budget.closed();

    // Once the server ended a connection early, a deep queue opens no more
    // than the ceiling; a loop that holds none still gets one.
    EXPECT_TRUE(budget.tryOpen(0, 1, 0, false, false));
    budget.endedEarly();
    EXPECT_EQ(budget.ceiling(), 4u);  // alone, it did not end for being one too many
    EXPECT_TRUE(budget.tryOpen(1, 1, 0, false, false));
    budget.endedEarly();
    EXPECT_EQ(budget.ceiling(), 1u);
    EXPECT_FALSE(budget.tryOpen(1, 1, 0, true, false));
    EXPECT_TRUE(budget.tryOpen(0, 1, 0, false, false));
}

TEST(ConnectionBudget, AnEarlyEndHoldsGrowthBackForAPauseOnly)
{
    ConnectionBudget budget(2, 4, 20ms);
    EXPECT_TRUE(budget.tryOpen(0, 1, 0, false, true));
    EXPECT_TRUE(budget.tryOpen(1, 1, 0, false, false));
    budget.endedEarly();
    budget.closed();
    EXPECT_FALSE(budget.tryOpen(1, 1, 0, true, false));
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(budget.tryOpen(1, 1, 0, true, false));
    EXPECT_TRUE(budget.tryOpen(2, 1, 0, true, false));
}

TEST(ConnectionBudget, GrowthLeavesRoomForTheLoopsYetToOpenTheirFirst)
{
    // Three loops, a ceiling of 3 and a bound of 6: the first loop's deep
    // queues take no more than 4 while two loops have none, so that their
    // first connections keep the run within the bound.
    ConnectionBudget budget(3, 6);
    EXPECT_TRUE(budget.tryOpen(0, 3, 0, true, true));
    for (std::size_t held = 1; held < 4; ++held) EXPECT_TRUE(budget.tryOpen(held, 3, 0, true, false)) << held;
    EXPECT_FALSE(budget.tryOpen(4, 3, 0, true, false));
    EXPECT_TRUE(budget.tryOpen(0, 3, 1, true, true));
    EXPECT_TRUE(budget.tryOpen(0, 3, 2, true, true));
    EXPECT_EQ(budget.open(), 6u);
    EXPECT_FALSE(budget.tryOpen(4, 3, 0, true, false));
}

}  // namespace
}  // namespace ovelund::session
