#include "session/connection_budget.h"

#include <algorithm>

namespace ovelund::session {

ConnectionBudget::ConnectionBudget(std::size_t ceiling, std::size_t most)
    : first_(std::clamp<std::size_t>(ceiling, 1, std::max<std::size_t>(most, 1))),
      most_(std::max<std::size_t>(most, 1)),
      ceiling_(first_)
{
}

bool ConnectionBudget::tryOpen(bool holdsNone, bool forSuspects, bool deep)
{
    std::atomic<std::size_t>& count = forSuspects ? suspects_ : open_;
    std::size_t limit = forSuspects ? suspectAllowance : ceiling_.load(std::memory_order_relaxed);
    if (!forSuspects && deep && !shedding_.load(std::memory_order_relaxed)) limit = std::max(limit, most_);
    std::size_t now = count.load(std::memory_order_relaxed);
    do {
        if ((forSuspects || !holdsNone) && now >= limit) return false;
    } while (!count.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
}

void ConnectionBudget::closed(bool forSuspects)
{
    (forSuspects ? suspects_ : open_).fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionBudget::endedEarly()
{
    // One fewer than were open when it ended, the one that ended included
    // (it is still counted); alone, it did not end for being one too many.
    const std::size_t open = open_.load(std::memory_order_relaxed);
    if (open < 2) return;
    shedding_.store(true, std::memory_order_relaxed);
    std::size_t now = ceiling_.load(std::memory_order_relaxed);
    while (now > open - 1 && !ceiling_.compare_exchange_weak(now, open - 1, std::memory_order_relaxed)) {
    }
}

void ConnectionBudget::restore()
{
    std::size_t now = ceiling_.load(std::memory_order_relaxed);
    while (now < first_ && !ceiling_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
    }
    if (now + 1 >= first_) shedding_.store(false, std::memory_order_relaxed);
}

bool ConnectionBudget::closedAfter(std::size_t answered)
{
    if (answered == 0) return false;
    const std::lock_guard lock(observed_);
    const bool again = answered == lastClose_;
    lastClose_ = answered;
    if (!again) return false;
    return learnedLimit_.exchange(answered, std::memory_order_relaxed) != answered;
}

void ConnectionBudget::forgetLimit()
{
    const std::lock_guard lock(observed_);
    lastClose_ = 0;
    learnedLimit_.store(0, std::memory_order_relaxed);
}

}  // namespace ovelund::session
