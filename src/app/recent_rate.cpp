#include "app/recent_rate.h"

namespace ovelund {

void RecentRate::add(Clock::time_point at, std::uint64_t rowsEnded)
{
    readings_.push_back({at, rowsEnded});
    // The oldest reading kept is the last one at or before the window's
    // start, so that the rate covers the whole window.
    while (readings_.size() > 2 && readings_[1].at <= at - window_) readings_.pop_front();
}

std::optional<double> RecentRate::perSecond() const
{
    if (readings_.size() < 2) return std::nullopt;
    const Reading& first = readings_.front();
    const Reading& last = readings_.back();
    const std::chrono::duration<double> span = last.at - first.at;
    if (span.count() <= 0) return std::nullopt;
    return static_cast<double>(last.rowsEnded - first.rowsEnded) / span.count();
}

}  // namespace ovelund
