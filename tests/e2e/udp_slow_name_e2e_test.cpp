// A resolver that lets only a few clients wait for a slow name drops further
// queries for it silently and takes more after each answer: the copies of
// those queries, which go on about once a second until the time limit, get
// every row answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/bench_zone_responder.h"
#include "support/child_process.h"
#include "support/expected_rows.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::ResponderAction;
using Clock = std::chrono::steady_clock;

constexpr std::string_view slowHost = "slow.bench.ovelund.test";
constexpr std::size_t mostWaiting = 10;
constexpr auto slowAnswer = 1s;

bool asksForTheSlowName(const ReceivedQuery& query)
{
    constexpr std::string_view label = "\x04slow\x05" "bench";
    return std::ranges::search(query.message, label).size() == label.size();
}

// The bench zone, with the slow name answered a second after its query and
// only while fewer than `mostWaiting` wait for it; more are dropped.
testing::ResponderHandler answeringTheSlowNameToAFew()
{
    auto waitingUntil = std::make_shared<std::deque<Clock::time_point>>();
    return [zone = testing::answeringAsTheBenchZone(), waitingUntil](const ReceivedQuery& query) {
        auto actions = zone(query);
        if (!asksForTheSlowName(query)) return actions;
        const auto now = Clock::now();
        std::erase_if(*waitingUntil, [now](Clock::time_point until) { return until <= now; });
        if (waitingUntil->size() >= mostWaiting) return std::vector<ResponderAction>{};
        waitingUntil->push_back(now + slowAnswer);
        actions.insert(actions.begin(), ResponderAction::delay(slowAnswer));
        return actions;
    };
}

TEST(UdpSlowName, EveryRowOfASlowNameIsAnsweredByAServerThatLetsFewWait)
{
    LoopbackResponder server("127.0.0.1", answeringTheSlowNameToAFew());

    // 36 rows of the slow name among 612: four rounds of ten at least, where
    // copies that stop after a second and a half leave more than ten behind.
    std::vector<testing::ExpectedRow> expected;
    for (int row = 0; row < 612; ++row) {
        const std::string host = row % 17 == 0 ? std::string(slowHost) : std::to_string(row) + ".bench.ovelund.test";
        expected.push_back(testing::found("AS64600", host));
    }
    testing::TempDir dir;
    dir.write("list.csv", testing::listOf(expected));

    const auto start = Clock::now();
    testing::ChildProcess tool(testing::ovelundBinary(), {"@" + server.address("udp"), "-p100", "-t8", "list.csv"},
                               dir.path());
    const auto outcome = tool.wait(60s);

    EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(expected), testing::reportOf(expected)));
    EXPECT_LT(Clock::now() - start, 9s);
}

}  // namespace
}  // namespace ovelund
