#include "session/udp/udp_pacing.h"

#include <algorithm>

namespace ovelund::session {

Clock::duration UdpPacing::firstInterval() const
{
    if (!roundTrip_) return initialInterval;
    return std::clamp<Clock::duration>(4 * *roundTrip_, minInterval, maxInterval);
}

void UdpPacing::answered(Clock::time_point sentAt, unsigned copies, Clock::time_point now)
{
    if (copies == 1) {
        const Clock::duration sample = now - sentAt;
        roundTrip_ = roundTrip_ ? (7 * *roundTrip_ + sample) / 8 : sample;
    }
    window_ = std::min(window_ + 1, maxWindow);
}

void UdpPacing::resent(Clock::time_point sentAt, Clock::time_point now)
{
    if (sentAt < lastHalving_) return;
    window_ = std::max(window_ / 2, minWindow);
    lastHalving_ = now;
}

}  // namespace ovelund::session
