#include "session/udp/udp_resends.h"

#include <algorithm>

namespace ovelund::session {

Clock::time_point UdpCopies::firstDue(Clock::time_point deadline) const
{
    return std::min(firstSent_ + interval_, deadline);
}

Clock::time_point UdpCopies::sendAgain(UdpPacing& pacing, Clock::time_point now, Clock::time_point deadline)
{
    pacing.resent(firstSent_, now);
    ++sent_;
    interval_ *= 2;
    return sent_ < UdpPacing::maxCopies ? std::min(now + interval_, deadline) : deadline;
}

void UdpCopies::answered(UdpPacing& pacing, Clock::time_point now) const { pacing.answered(firstSent_, sent_, now); }

}  // namespace ovelund::session
