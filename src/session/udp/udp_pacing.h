#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include "session/pending_queries.h"

namespace ovelund::session {

// When a UDP query with no reply is sent again, and how many UDP queries may
// be out at once. Pure bookkeeping, fed by the sessions with what happened;
// one for the whole run, shared by the sessions of every loop (each call is
// safe from any thread), so that the loops together follow the server's
// pace instead of each starting a window of its own.
//
// Round trip: smoothed over the replies to queries answered on their first
// copy (a reply to a query sent twice could be to either copy). The first
// copy is sent again after four round trips, within [minInterval,
// maxInterval] (initialInterval until a reply has been timed); each later
// one after twice the interval before, at most maxInterval (UdpCopies).
//
// Window: the queries out at once grow by one with every reply (so it
// doubles each round trip while the server keeps up), and halve when a query
// has to be sent again, at most once for the queries sent before the last
// halving: a server that drops queries because too many arrive at once gets
// fewer, and more again as it answers. Each loop may have its share of it
// out, at least one.
class UdpPacing {
public:
    static constexpr std::chrono::milliseconds minInterval{200};
    static constexpr std::chrono::milliseconds maxInterval{1000};
    static constexpr std::chrono::milliseconds initialInterval{400};
    // Copies of a query while the server has answered nothing yet: a server
    // that never answers gets no more, one that does gets copies until the
    // query's time limit.
    static constexpr unsigned maxCopies = 4;
    static constexpr std::size_t initialWindow = 64;
    static constexpr std::size_t minWindow = 4;
    static constexpr std::size_t maxWindow = 4096;

    // How long after the first copy the second goes.
    Clock::duration firstInterval() const;

    // Whether another query may go out while `out` are, in the whole run.
    bool roomFor(std::size_t out) const { return out < window(); }
    // The same for loop `loop` of `loops`, with `out` of its own.
    bool roomFor(std::size_t out, std::size_t loop, std::size_t loops) const;

    // A reply to a query first sent at `sentAt`, answered after `copies`.
    void answered(Clock::time_point sentAt, unsigned copies, Clock::time_point now);
    // A query first sent at `sentAt` goes again.
    void resent(Clock::time_point sentAt, Clock::time_point now);

    // Whether any query has had a reply.
    bool heardFromServer() const { return heard_.load(std::memory_order_relaxed); }
    std::size_t window() const { return window_.load(std::memory_order_relaxed); }

private:
    // Each on a cache line of its own: every loop reads the window for every
    // query and writes the round trip for every reply, and neither should
    // take the other's line from the other loops' cores.
    static constexpr std::size_t cacheLine = 64;

    // Nanoseconds; below zero until a reply is timed. Samples that race may
    // be lost, which smoothing does not notice.
    alignas(cacheLine) std::atomic<Clock::rep> roundTrip_{-1};
    alignas(cacheLine) std::atomic<std::size_t> window_{initialWindow};
    // Queries sent before this instant had their loss counted already.
    alignas(cacheLine) std::atomic<Clock::rep> lastHalving_{Clock::time_point{}.time_since_epoch().count()};
    std::atomic<bool> heard_{false};
};

}  // namespace ovelund::session
