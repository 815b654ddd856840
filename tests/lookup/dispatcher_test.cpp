#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lookup/dispatcher.h"

namespace ovelund {
namespace {

EntryList entriesNamed(int count)
{
    EntryList entries;
    for (int i = 0; i < count; ++i) entries.push_back(data{std::string{statusUnchecked}, "host" + std::to_string(i)});
    return entries;
}

// A lookup that records the order and overlap of the lookups it runs and can
// hold them until released.
class RecordingLookup {
public:
    explicit RecordingLookup(bool holdUntilReleased = false) : held_(holdUntilReleased) {}

    void operator()(data& entry)
    {
        std::unique_lock lock(mutex_);
        started_.push_back(entry.url);
        maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        --inFlight_;
        entry.asn = "AS" + entry.url;
    }

    void waitForStarted(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_.size() >= count; });
    }

    void releaseAll()
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    std::vector<std::string> started()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

    int maxInFlight()
    {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_;
    std::vector<std::string> started_;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

TEST(Dispatcher, LooksUpEveryEntryWithinTheLimitOfThreads)
{
    struct Case {
        int entries;
        std::int64_t threads;
    };
    for (const Case c : {Case{0, 3}, Case{1, 1}, Case{10, 1}, Case{50, 4}, Case{5, 100}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.threads) + " threads");
        EntryList entries = entriesNamed(c.entries);
        RecordingLookup lookup;
        CancellationSignal cancellation;
        testing::internal::CaptureStderr();
        auto dispatched = sendRequests(cancellation, entries, c.threads, std::ref(lookup));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(dispatched);
        EXPECT_LE(lookup.maxInFlight(), c.threads);
        for (const auto& entry : entries) EXPECT_EQ(entry.asn, "AS" + entry.url);
        if (c.threads == 1) {
            std::vector<std::string> inListOrder;
            for (const auto& entry : entries) inListOrder.push_back(entry.url);
            EXPECT_EQ(lookup.started(), inListOrder);
        }
    }
}

TEST(Dispatcher, FillsEverySlotWhileLookupsAreHeld)
{
    EntryList entries = entriesNamed(8);
    RecordingLookup lookup(true);
    CancellationSignal cancellation;
    std::thread releaser([&] {
        lookup.waitForStarted(4);
        lookup.releaseAll();
    });
    ASSERT_TRUE(sendRequests(cancellation, entries, 4, std::ref(lookup)));
    releaser.join();
    EXPECT_EQ(lookup.maxInFlight(), 4);
    // The first four go out together, so they may begin in any order.
    auto started = lookup.started();
    std::vector<std::string> firstFour(started.begin(), started.begin() + 4);
    std::sort(firstFour.begin(), firstFour.end());
    EXPECT_EQ(firstFour, (std::vector<std::string>{"host0", "host1", "host2", "host3"}));
}

TEST(Dispatcher, StartsNothingOnceCancelled)
{
    EntryList entries = entriesNamed(3);
    RecordingLookup lookup;
    CancellationSignal cancellation;
    cancellation.set();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sendRequests(cancellation, entries, 2, std::ref(lookup)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Interrupt signal received, exiting...\n");
    EXPECT_TRUE(lookup.started().empty());
    for (const auto& entry : entries) EXPECT_EQ(entry.asn, statusUnchecked);
}

TEST(Dispatcher, AnInterruptWhileWaitingForASlotStartsAtMostOneMore)
{
    EntryList entries = entriesNamed(6);
    RecordingLookup lookup(true);
    CancellationSignal cancellation;
    std::thread interrupter([&] {
        lookup.waitForStarted(2);
        // Give the dispatcher time to block on the third slot.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancellation.set();
        lookup.releaseAll();
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(sendRequests(cancellation, entries, 2, std::ref(lookup)));
    const std::string log = testing::internal::GetCapturedStderr();
    interrupter.join();

    EXPECT_EQ(log, "Interrupt signal received, exiting...\n");
    const auto started = lookup.started().size();
    EXPECT_GE(started, 2u);
    EXPECT_LE(started, 3u);
    // Every started lookup finished before the dispatcher returned.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].asn, i < started ? "AS" + entries[i].url : std::string{statusUnchecked}) << i;
    }
}

}  // namespace
}  // namespace ovelund
