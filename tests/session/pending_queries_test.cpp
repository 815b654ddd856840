/*
 * Exercises the table of queries that wait for replies, without a network. A query goes in through
 * add, which gives the identifier it waits under, and comes out through takeReply, takeExpired or
 * takeAll. The helpers build a query and its reply from the same name, so that a test varies only
 * identifier, flags or question. Deadlines and the time of expiry are offsets from one fixed
 * instant, so nothing sleeps.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dns/query.h"
#include "session/pending_queries.h"

namespace ovelund::session {
namespace {

using namespace std::chrono_literals;

const Clock::time_point start = Clock::now();

PendingQuery pending(const std::string& name, Clock::time_point deadline, std::vector<std::string>* answered = nullptr)
{
    auto asked = dns::questionFor(name, dns::RecordType::A);
    EXPECT_TRUE(asked);
    return PendingQuery{{name, dns::RecordType::A}, *asked, deadline, {}, [answered, name](Result<dns::Message>) {
                            if (answered != nullptr) answered->push_back(name);
                        }};
}

// The reply a server would send to the query with this identifier.
dns::Message replyFor(std::uint16_t identifier, const std::string& name, std::uint16_t flags = 0x8180)
{
    dns::Message reply;
    reply.header.identifier = identifier;
    // The default 0x8180 has the top bit, QR, set and so marks a response; 0x0100 has it clear, as
    // a query does.
    reply.header.flags = flags;
    reply.questions.push_back(*dns::questionFor(name, dns::RecordType::A));
    return reply;
}

TEST(PendingQueries, IdentifiersStayDistinctAmongAThousandInFlight)
{
    PendingQueries queries;
    std::set<std::uint16_t> seen;
    for (int i = 0; i < 1000; ++i) {
        auto identifier = queries.add(pending("h" + std::to_string(i) + ".example", start + 1s));
        ASSERT_TRUE(identifier);
        EXPECT_TRUE(seen.insert(*identifier).second);
    }
    EXPECT_EQ(queries.size(), 1000u);
}

TEST(PendingQueries, TakesOnlyAResponseToTheQuestionAskedUnderItsIdentifier)
{
    PendingQueries queries;
    const auto identifier = *queries.add(pending("host.example", start + 1s));
    struct Case {
        std::string what;
        dns::Message reply;
        std::optional<Mismatch> mismatch;
    };
    // The order counts, since all cases share one table: the first three must leave the query in
    // place for the fourth to take, and the fifth needs it taken. The cast wraps identifier 65535
    // to 0.
    const std::vector<Case> cases = {
        {"the query echoed back (QR clear)", replyFor(identifier, "host.example", 0x0100), Mismatch::notAResponse},
        {"another identifier", replyFor(static_cast<std::uint16_t>(identifier + 1), "host.example"),
         Mismatch::unknownIdentifier},
        {"another question", replyFor(identifier, "other.example"), Mismatch::otherQuestion},
        {"the reply, in other letter case", replyFor(identifier, "HOST.example"), std::nullopt},
        {"the same reply again, once taken", replyFor(identifier, "host.example"), Mismatch::answeredAlready},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto taken = queries.takeReply(c.reply);
        if (c.mismatch) {
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error(), *c.mismatch);
        } else {
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->question.name, "host.example");
        }
    }
    EXPECT_TRUE(queries.empty());
}

TEST(PendingQueries, ExpiresByDeadlineAndGivesAllBackEarliestFirst)
{
    PendingQueries queries;
    // Added out of deadline order, so that the order checked below cannot come from insertion.
    queries.add(pending("late.example", start + 3s));
    const auto early = *queries.add(pending("early.example", start + 1s));
    queries.add(pending("middle.example", start + 2s));
    EXPECT_EQ(queries.nearestDeadline(), start + 1s);

    // This is the very deadline of middle.example, so a query expires at its deadline and not only
    // after it.
    const auto expired = queries.takeExpired(start + 2s);
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0].question.name, "early.example");
    EXPECT_EQ(expired[1].question.name, "middle.example");
    // A late reply to an expired query is no reply any more.
    EXPECT_FALSE(queries.takeReply(replyFor(early, "early.example")));

    const auto rest = queries.takeAll();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].question.name, "late.example");
    EXPECT_FALSE(queries.nearestDeadline());
}

TEST(DeadlineAfter, ClampsAtBothEnds)
{
    EXPECT_EQ(deadlineAfter(start, 0ns), start);
    EXPECT_EQ(deadlineAfter(start, -5s), start);
    EXPECT_EQ(deadlineAfter(start, 2s), start + 2s);
    // Adding the largest duration to start would overflow, so the result stops at the clock's last
    // instant.
    EXPECT_EQ(deadlineAfter(start, std::chrono::nanoseconds::max()), Clock::time_point::max());
}

}  // namespace
}  // namespace ovelund::session
