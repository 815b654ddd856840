// The dispatcher and the rows on their loops, over a scripted resolver: list
// order, the bound on lookups in flight, interrupts, and the errors of a
// resolver that cannot be made or that fails a query.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lookup/dispatcher.h"

namespace ovelund {
namespace {

using session::Done;
using session::Question;

EntryList entriesNamed(int count)
{
    EntryList entries;
    for (int i = 0; i < count; ++i) static_cast<void>(entries.append("host" + std::to_string(i)));
    return entries;
}

dns::Message replyWith(dns::RecordType type, dns::Bytes data)
{
    dns::Message reply;
    reply.header.flags = 0x8180;
    reply.answers.push_back({{0}, type, dns::classIn, std::move(data)});
    return reply;
}

// What every loop's session shares: the record of the questions asked and
// how many are outstanding, and whether answers are held back.
struct Script {
    std::mutex mutex;
    std::vector<std::string> addressQueries;  // in the order asked
    int outstanding = 0;
    int maxOutstanding = 0;
    std::atomic<bool> held{false};
    // A failure for every TXT query instead of the answer.
    std::optional<Error> txtFailure;

    std::size_t asked()
    {
        const std::lock_guard lock(mutex);
        return addressQueries.size();
    }
};

// Answers A queries with 192.0.2.1 and TXT queries with AS 64500 from the
// loop, once answers are not held.
class ScriptedSession final : public session::Session {
public:
    ScriptedSession(net::Loop& loop, Script& script) : loop_(loop), script_(script) {}

    void query(const Question& question, Done done) override
    {
        {
            const std::lock_guard lock(script_.mutex);
            if (question.type != dns::RecordType::TXT) script_.addressQueries.push_back(question.name);
            script_.maxOutstanding = std::max(script_.maxOutstanding, ++script_.outstanding);
        }
        answerWhenFree(question.type, std::move(done));
    }

private:
    void answerWhenFree(dns::RecordType type, Done done)
    {
        // Held answers are looked at again every millisecond: the loop has
        // no way to be woken from another thread.
        loop_.at(loop_.now() + std::chrono::milliseconds(script_.held ? 1 : 0),
                 [this, type, done = std::move(done)]() mutable {
                     if (script_.held) return answerWhenFree(type, std::move(done));
                     std::optional<Error> failure;
                     {
                         const std::lock_guard lock(script_.mutex);
                         --script_.outstanding;
                         if (type == dns::RecordType::TXT) failure = script_.txtFailure;
                     }
                     if (failure) return done(std::unexpected(*failure));
                     if (type == dns::RecordType::TXT) {
                         return done(replyWith(type, {11, '6', '4', '5', '0', '0', ' ', '|', ' ', 'x', 'y', 'z'}));
                     }
                     done(replyWith(type, {192, 0, 2, 1}));
                 });
    }

    net::Loop& loop_;
    Script& script_;
};

class ScriptedUpstream final : public session::Upstream {
public:
    ScriptedUpstream(Script& script, std::size_t loops, std::optional<Error> refusal = std::nullopt)
        : script_(script), loops_(loops), refusal_(std::move(refusal))
    {
    }

    std::size_t loopsFor(std::size_t) const override { return loops_; }

    Result<std::unique_ptr<session::Session>> sessionOn(net::Loop& loop, std::size_t, std::size_t,
                                                        std::size_t) override
    {
        if (refusal_) return std::unexpected(*refusal_);
        return std::make_unique<ScriptedSession>(loop, script_);
    }

private:
    Script& script_;
    std::size_t loops_;
    std::optional<Error> refusal_;
};

std::size_t linesIn(const std::string& log) { return static_cast<std::size_t>(std::ranges::count(log, '\n')); }

TEST(Dispatcher, LooksUpEveryEntryWithinTheLimitOfThreads)
{
    struct Case {
        int entries;
        std::int64_t threads;
        std::size_t loops;
    };
    for (const Case c : {Case{0, 3, 1}, Case{1, 1, 1}, Case{10, 1, 4}, Case{50, 4, 2}, Case{50, 7, 3}, Case{5, 100, 8}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.threads) + " threads, " +
                     std::to_string(c.loops) + " loops");
        EntryList entries = entriesNamed(c.entries);
        Script script;
        ScriptedUpstream upstream(script, c.loops);
        CancellationSignal cancellation;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(sendRequests(cancellation, entries, c.threads, 4, upstream));
        // One line per entry, each whole.
        EXPECT_EQ(linesIn(testing::internal::GetCapturedStderr()), static_cast<std::size_t>(c.entries));
        EXPECT_LE(script.maxOutstanding, c.threads);
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries.asn(i), "AS64500");
        if (c.threads == 1) {
            std::vector<std::string> inListOrder;
            for (std::size_t i = 0; i < entries.size(); ++i) inListOrder.emplace_back(entries.url(i));
            EXPECT_EQ(script.addressQueries, inListOrder);
        }
    }
}

TEST(Dispatcher, FillsEverySlotWhileLookupsAreHeld)
{
    EntryList entries = entriesNamed(8);
    Script script;
    script.held = true;
    ScriptedUpstream upstream(script, 2);
    CancellationSignal cancellation;
    std::thread releaser([&] {
        while (script.asked() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        script.held = false;
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sendRequests(cancellation, entries, 4, 4, upstream));
    testing::internal::GetCapturedStderr();
    releaser.join();
    EXPECT_EQ(script.maxOutstanding, 4);
    // The first four go out together, so they may begin in any order.
    std::vector<std::string> firstFour(script.addressQueries.begin(), script.addressQueries.begin() + 4);
    std::ranges::sort(firstFour);
    EXPECT_EQ(firstFour, (std::vector<std::string>{"host0", "host1", "host2", "host3"}));
}

TEST(Dispatcher, StartsNothingOnceCancelled)
{
    EntryList entries = entriesNamed(3);
    Script script;
    ScriptedUpstream upstream(script, 2);
    CancellationSignal cancellation;
    cancellation.set();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sendRequests(cancellation, entries, 2, 4, upstream));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Interrupt signal received, exiting...\n");
    EXPECT_TRUE(script.addressQueries.empty());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries.asn(i), statusUnchecked);
}

TEST(Dispatcher, AnInterruptWhileLookupsAreUnderWayStartsAtMostOneMore)
{
    EntryList entries = entriesNamed(6);
    Script script;
    script.held = true;
    ScriptedUpstream upstream(script, 1);
    CancellationSignal cancellation;
    std::thread interrupter([&] {
        while (script.asked() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancellation.set();
        script.held = false;
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sendRequests(cancellation, entries, 2, 4, upstream));
    const std::string log = testing::internal::GetCapturedStderr();
    interrupter.join();

    EXPECT_TRUE(log.contains("Interrupt signal received, exiting...\n")) << log;
    const std::size_t started = script.addressQueries.size();
    EXPECT_GE(started, 2u);
    EXPECT_LE(started, 3u);
    // Every started lookup finished before the dispatcher returned.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries.asn(i), i < started ? "AS64500" : std::string{statusUnchecked}) << i;
    }
}

TEST(Dispatcher, FailuresOfTheResolverEndTheRowsAsErrors)
{
    struct Case {
        std::string what;
        std::optional<Error> refusal;
        std::optional<Error> txtFailure;
        std::string line;  // of host0
    };
    const std::vector<Case> cases = {
        {"a resolver that cannot be made", Error("unsupported url scheme: ftp"), std::nullopt,
         "Can't finish DNS lookup for 'host0': can't create an upstream: unsupported url scheme: ftp\n"},
        {"a query that fails", std::nullopt, Error("read udp 192.0.2.53:53: timed out"),
         "Can't find ASN for 'host0' with IP '192.0.2.1': can't resolve '1.2.0.192.origin.asn.cymru.com.': "
         "read udp 192.0.2.53:53: timed out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryList entries = entriesNamed(40);
        Script script;
        script.txtFailure = c.txtFailure;
        ScriptedUpstream upstream(script, 3, c.refusal);
        CancellationSignal cancellation;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(sendRequests(cancellation, entries, 30, 4, upstream));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(linesIn(log), entries.size());
        EXPECT_TRUE(log.contains(c.line)) << log;
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries.asn(i), statusError);
    }
}

}  // namespace
}  // namespace ovelund
