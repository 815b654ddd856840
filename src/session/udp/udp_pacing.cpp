#include "session/udp/udp_pacing.h"

#include <algorithm>

#include "base/fair_share.h"

namespace ovelund::session {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

Clock::rep ticksOf(Clock::time_point instant) { return instant.time_since_epoch().count(); }

}  // namespace

Clock::duration UdpPacing::firstInterval() const
{
    const Clock::rep roundTrip = roundTrip_.load(relaxed);
    if (roundTrip < 0) return initialInterval;
    return std::clamp<Clock::duration>(4 * Clock::duration(roundTrip), minInterval, maxInterval);
}

bool UdpPacing::roomFor(std::size_t out, std::size_t loop, std::size_t loops) const
{
    return out < std::max<std::size_t>(1, fairShare(window(), std::max<std::size_t>(loops, 1), loop));
}

void UdpPacing::answered(Clock::time_point sentAt, unsigned copies, Clock::time_point now)
{
    if (copies == 1) {
        const Clock::rep sample = (now - sentAt).count();
        const Clock::rep before = roundTrip_.load(relaxed);
        roundTrip_.store(before < 0 ? sample : (7 * before + sample) / 8, relaxed);
    }
    if (!heard_.load(relaxed)) heard_.store(true, relaxed);
    std::size_t window = window_.load(relaxed);
    while (window < maxWindow && !window_.compare_exchange_weak(window, window + 1, relaxed)) {
    }
}

void UdpPacing::resent(Clock::time_point sentAt, Clock::time_point now)
{
    Clock::rep last = lastHalving_.load(relaxed);
    // Of the queries that race past the same halving, one halves.
    if (ticksOf(sentAt) < last || !lastHalving_.compare_exchange_strong(last, ticksOf(now), relaxed)) return;
    std::size_t window = window_.load(relaxed);
    while (!window_.compare_exchange_weak(window, std::max(window / 2, minWindow), relaxed)) {
    }
}

}  // namespace ovelund::session
