#include "session/udp/udp_resends.h"

#include <algorithm>

namespace ovelund::session {

Clock::duration UdpCopies::stretched() const
{
    // One of eight steps in [0, 1/4), another for each copy of the query.
    const std::uint32_t mixed = (spread_ + sent_) * 2654435761u;
    return interval_ + interval_ * (mixed >> 29) / 32;
}

Clock::time_point UdpCopies::firstDue(Clock::time_point deadline) const
{
    return std::min(firstSent_ + stretched(), deadline);
}

Clock::time_point UdpCopies::sendAgain(UdpPacing& pacing, Clock::time_point now, Clock::time_point deadline)
{
    pacing.resent(firstSent_, now);
    ++sent_;
    interval_ = std::min<Clock::duration>(2 * interval_, UdpPacing::maxInterval);
    if (sent_ >= UdpPacing::maxCopies && !pacing.heardFromServer()) return deadline;
    return std::min(now + stretched(), deadline);
}

void UdpCopies::answered(UdpPacing& pacing, Clock::time_point now) const { pacing.answered(firstSent_, sent_, now); }

}  // namespace ovelund::session
