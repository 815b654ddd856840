#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace ovelund::net {

// The instant by which a whole exchange must be over. Every wait asks for the
// time that is left, so interrupted or repeated waits never add up to more.
class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // A time limit of zero or below has passed already; one too long for the
    // clock ends at the clock's last instant.
    static Deadline after(std::int64_t nanoseconds)
    {
        const Clock::time_point now = Clock::now();
        if (nanoseconds <= 0) return Deadline(now);
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
        if (limit >= Clock::time_point::max() - now) return Deadline(Clock::time_point::max());
        return Deadline(now + limit);
    }

    explicit Deadline(Clock::time_point at) : at_(at) {}

    Clock::time_point at() const { return at_; }

    // Zero once the deadline has passed.
    Clock::duration remaining() const
    {
        const Clock::time_point now = Clock::now();
        return now >= at_ ? Clock::duration::zero() : at_ - now;
    }

    bool passed() const { return Clock::now() >= at_; }

private:
    Clock::time_point at_;
};

// The reason given when a wait reaches its deadline.
inline constexpr std::string_view timedOutReason = "timed out";

}  // namespace ovelund::net
