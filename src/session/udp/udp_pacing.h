#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "session/pending_queries.h"

namespace ovelund::session {

// When a UDP query with no reply is sent again, and how many UDP queries may
// be out at once. Pure bookkeeping, fed by the session with what happened.
//
// Round trip: smoothed over the replies to queries answered on their first
// copy (a reply to a query sent twice could be to either copy). The first
// copy is sent again after four round trips, within [minInterval,
// maxInterval] (initialInterval until a reply has been timed), and each
// later copy after twice the interval before, up to maxCopies in all.
//
// Window: the queries out at once grow by one with every reply (so it
// doubles each round trip while the server keeps up), and halve when a query
// has to be sent again, at most once for the queries sent before the last
// halving: a server that drops queries because too many arrive at once gets
// fewer, and more again as it answers.
class UdpPacing {
public:
    static constexpr std::chrono::milliseconds minInterval{200};
    static constexpr std::chrono::milliseconds maxInterval{1000};
    static constexpr std::chrono::milliseconds initialInterval{400};
    static constexpr unsigned maxCopies = 4;
    static constexpr std::size_t initialWindow = 64;
    static constexpr std::size_t minWindow = 4;
    static constexpr std::size_t maxWindow = 4096;

    // How long after the first copy the second goes.
    Clock::duration firstInterval() const;

    // Whether another query may go out while `out` are.
    bool roomFor(std::size_t out) const { return out < window_; }

    // A reply to a query first sent at `sentAt`, answered after `copies`.
    void answered(Clock::time_point sentAt, unsigned copies, Clock::time_point now);
    // A query first sent at `sentAt` goes again.
    void resent(Clock::time_point sentAt, Clock::time_point now);

    std::size_t window() const { return window_; }

private:
    std::optional<Clock::duration> roundTrip_;
    std::size_t window_ = initialWindow;
    // Queries sent before this instant had their loss counted already.
    Clock::time_point lastHalving_{};
};

}  // namespace ovelund::session
