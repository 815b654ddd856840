#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ovelund::session {

// The connections to the resolver that the sessions of all of a run's loops
// hold at once, and what the run has learned of the server: how many
// connections it serves well and how many queries it answers on one.
// Thread-safe; touched when connections open and end, not per query.
class ConnectionBudget {
public:
    // The most connections a run opens, whatever the server tolerates:
    // servers limit the connections of one client (ten per port is a common
    // default), and past a few the server's threads bound the rate.
    static constexpr std::size_t bound = 8;
    // Where a run starts: under half of that common default, since servers
    // that have more than half of their connections in use give the new ones
    // a short timeout and drop queries that take longer.
    static constexpr std::size_t start = 4;
    // How long an early end holds back growth: a server under load resets
    // a connection now and then, which must not cap a long run for good.
    static constexpr std::chrono::milliseconds shedPause{5000};
    explicit ConnectionBudget(std::size_t ceiling = start, std::size_t most = bound,
                              std::chrono::milliseconds shedFor = shedPause);

    // Takes a slot for one more healthy connection of loop `loop` of
    // `loops`, which holds `held`, if there is one: within the loop's share
    // of the ceiling; or, when `deep` (every connection of the loop's has a
    // long queue, which more connections to a parallel server shorten), up
    // to the bound unless the server has ended connections early. A loop
    // that holds none may always open one, so that none is left without;
    // growth past the ceiling leaves room for the loops that have not yet
    // opened their first (`first` says this is one).
    bool tryOpen(std::size_t held, std::size_t loops, std::size_t loop, bool deep, bool first);
    void closed();

    // Connections for suspect queries (see ConnectionPolicy) in the whole
    // run at once, beside the healthy ones: short-lived (closed once their
    // suspects are answered), so that the run stays under the half of a
    // common server limit of ten. A session whose suspects find no slot
    // tries again soon: another loop's connection frees it.
    static constexpr std::size_t suspectAllowance = 2;
    bool tryOpenForSuspects();
    void closedForSuspects();

    // A healthy connection ended under its queries (closed or reset with
    // queries outstanding) while others were open: the server may be
    // shedding connections, so the run holds one fewer than it had then,
    // and grows again only after the pause. restore() gives one back once
    // the cause proved to be a query's own.
    void endedEarly();
    void restore();

    // A connection the server closed after answering `answered` queries:
    // twice in a row the same number is the server's limit per connection.
    // True when that makes a limit known that was not.
    bool closedAfter(std::size_t answered);
    // What one connection showed beyond doubt: the server ends connections
    // after this many queries. True when that was not known.
    bool learnLimit(std::size_t queries);
    // The connections that ended were a query's doing: no limit is known.
    void forgetLimit();
    // The learned limit; 0 while none is known.
    std::size_t queriesPerConnection() const { return learnedLimit_.load(std::memory_order_relaxed); }

    // Answers the run's sessions had, told in batches: what tells whether
    // one more connection raised the rate. A loop that wanted one more
    // connection than its share calls wanted() when refused; the ceiling
    // then goes up by one for a trial, and stays there if the answers came
    // a tenth faster, else it comes back down and no trial follows for a
    // while.
    void answered(std::size_t count);
    void wanted()
    {
        // Read first: a store on every refusal would make the loops contend.
        if (!wanted_.load(std::memory_order_relaxed)) wanted_.store(true, std::memory_order_relaxed);
    }

    // Healthy connections open.
    std::size_t open() const { return open_.load(std::memory_order_relaxed); }
    std::size_t ceiling() const { return ceiling_.load(std::memory_order_relaxed); }

private:
    const std::size_t first_;
    const std::size_t most_;
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> loopsStarted_{0};
    std::atomic<std::size_t> suspects_{0};
    std::atomic<std::size_t> ceiling_;
    using Clock = std::chrono::steady_clock;
    const Clock::duration shedFor_;
    std::atomic<Clock::rep> shedUntil_{0};  // steady clock ticks
    bool shedding() const;
    std::atomic<std::size_t> learnedLimit_{0};
    std::mutex observed_;  // guards lastClose_
    std::size_t lastClose_ = 0;

    enum class Trial { none, measuringBefore, measuringWith };
    std::atomic<bool> wanted_{false};
    std::mutex trialMutex_;  // guards what follows
    Trial trial_ = Trial::none;
    std::uint64_t answers_ = 0;
    std::uint64_t answersAtStart_ = 0;
    Clock::time_point phaseStart_{};
    Clock::time_point nextTrial_{};
    double rateBefore_ = 0;
};

}  // namespace ovelund::session
