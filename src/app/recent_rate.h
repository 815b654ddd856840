#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace ovelund {

// Rows ended per second over the last stretch of a run, from readings of the
// count of rows ended taken now and then.
class RecentRate {
public:
    using Clock = std::chrono::steady_clock;

    explicit RecentRate(Clock::duration window) : window_(window) {}

    // A reading; readings come in time order.
    void add(Clock::time_point at, std::uint64_t rowsEnded);

    // Over the window up to the last reading (or since the first, while the
    // readings span less); none until they span any time at all.
    std::optional<double> perSecond() const;

private:
    struct Reading {
        Clock::time_point at;
        std::uint64_t rowsEnded;
    };

    Clock::duration window_;
    std::deque<Reading> readings_;
};

}  // namespace ovelund
