#include "session/connection_budget.h"

#include <algorithm>

#include "base/fair_share.h"

namespace ovelund::session {

ConnectionBudget::ConnectionBudget(std::size_t ceiling, std::size_t most, std::chrono::milliseconds shedFor)
    : first_(std::clamp<std::size_t>(ceiling, 1, std::max<std::size_t>(most, 1))),
      most_(std::max<std::size_t>(most, 1)),
      ceiling_(first_),
      shedFor_(shedFor)
{
}

bool ConnectionBudget::shedding() const
{
    const Clock::rep until = shedUntil_.load(std::memory_order_relaxed);
    return until != 0 && Clock::now().time_since_epoch().count() < until;
}

bool ConnectionBudget::tryOpen(std::size_t held, std::size_t loops, std::size_t loop, bool deep, bool first)
{
    if (first) loopsStarted_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t ceiling = ceiling_.load(std::memory_order_relaxed);
    const bool growing = deep && !shedding();
    // Each loop within its share, so that no loop takes a slot that
    // another, still without one, would then take past the ceiling.
    if (held != 0 && !growing && held >= fairShare(ceiling, std::max<std::size_t>(loops, 1), loop)) {
        wanted();
        return false;
    }
    const std::size_t yetToStart = loops - std::min(loops, loopsStarted_.load(std::memory_order_relaxed));
    const std::size_t limit = growing ? std::max(ceiling, most_ - std::min(most_, yetToStart)) : ceiling;
    std::size_t now = open_.load(std::memory_order_relaxed);
    do {
        if (held != 0 && now >= limit) return false;
    } while (!open_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
}

void ConnectionBudget::closed() { open_.fetch_sub(1, std::memory_order_relaxed); }

bool ConnectionBudget::tryOpenForSuspects()
{
    std::size_t now = suspects_.load(std::memory_order_relaxed);
    do {
        if (now >= suspectAllowance) return false;
    } while (!suspects_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
    return true;
}

void ConnectionBudget::closedForSuspects() { suspects_.fetch_sub(1, std::memory_order_relaxed); }

void ConnectionBudget::endedEarly()
{
    // One fewer than were open when it ended, the one that ended included
    // (it is still counted); alone, it did not end for being one too many.
    const std::size_t open = open_.load(std::memory_order_relaxed);
    if (open < 2) return;
    shedUntil_.store((Clock::now() + shedFor_).time_since_epoch().count(), std::memory_order_relaxed);
    std::size_t now = ceiling_.load(std::memory_order_relaxed);
    while (now > open - 1 && !ceiling_.compare_exchange_weak(now, open - 1, std::memory_order_relaxed)) {
    }
}

void ConnectionBudget::restore()
{
    std::size_t now = ceiling_.load(std::memory_order_relaxed);
    while (now < first_ && !ceiling_.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
    }
    if (now + 1 >= first_) shedUntil_.store(0, std::memory_order_relaxed);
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

bool ConnectionBudget::learnLimit(std::size_t queries)
{
    const std::lock_guard lock(observed_);
    lastClose_ = queries;
    return learnedLimit_.exchange(queries, std::memory_order_relaxed) != queries;
}

void ConnectionBudget::answered(std::size_t count)
{
    using namespace std::chrono_literals;
    // Long enough for a new connection's handshake and for the rate to
    // settle; a trial costs three of them.
    constexpr auto window = 200ms;
    constexpr double gainWanted = 1.10;
    constexpr auto pauseAfterNoGain = 5s;

    const std::unique_lock lock(trialMutex_, std::try_to_lock);
    if (!lock) return;  // another loop is telling: this batch is not missed much
    answers_ += count;
    const Clock::time_point now = Clock::now();
    const auto rateSince = [&] {
        const std::chrono::duration<double> elapsed = now - phaseStart_;
        return static_cast<double>(answers_ - answersAtStart_) / elapsed.count();
    };
    const auto startPhase = [&](Trial next) {
        trial_ = next;
        phaseStart_ = now;
        answersAtStart_ = answers_;
    };
    switch (trial_) {
    case Trial::none:
        if (!wanted_.exchange(false, std::memory_order_relaxed) || now < nextTrial_) return;
        if (shedding() || ceiling_.load(std::memory_order_relaxed) >= most_) return;
        return startPhase(Trial::measuringBefore);
    case Trial::measuringBefore:
        if (now - phaseStart_ < window) return;
        rateBefore_ = rateSince();
        ceiling_.fetch_add(1, std::memory_order_relaxed);
        return startPhase(Trial::measuringWith);
    case Trial::measuringWith: {
        // The connection's handshake first, then its share of the answers.
        if (now - phaseStart_ < 2 * window) return;
        const bool gained = rateSince() >= rateBefore_ * gainWanted;
        if (!gained) {
            std::size_t ceiling = ceiling_.load(std::memory_order_relaxed);
            while (ceiling > 1 &&
                   !ceiling_.compare_exchange_weak(ceiling, ceiling - 1, std::memory_order_relaxed)) {
            }
            nextTrial_ = now + pauseAfterNoGain;
        }
        trial_ = Trial::none;
        return;
    }
    }
}

void ConnectionBudget::forgetLimit()
{
    const std::lock_guard lock(observed_);
    lastClose_ = 0;
    learnedLimit_.store(0, std::memory_order_relaxed);
}

}  // namespace ovelund::session
