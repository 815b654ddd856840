#include "net/loop.h"

#include <algorithm>
#include <climits>

#include "net/wait_set.h"

namespace ovelund::net {

Loop::Loop() : waitSet_(std::make_unique<WaitSet>()) {}

Loop::~Loop() = default;

void Loop::watch(SocketHandle socket, Ready interest, ReadyCallback onReady)
{
    const std::size_t slot = waitSet_->add(socket, interest);
    if (slot >= watches_.size()) watches_.resize(slot + 1);
    watches_[slot] = Watch{std::move(onReady), ++generation_};
}

void Loop::change(SocketHandle socket, Ready interest) { waitSet_->change(socket, interest); }

void Loop::unwatch(SocketHandle socket)
{
    if (const auto slot = waitSet_->remove(socket)) watches_[*slot] = Watch{};
}

Loop::TimerId Loop::at(Clock::time_point when, Callback onTime)
{
    const TimerId id{when, ++timerSequence_};
    timers_.emplace(std::pair{when, id.sequence}, std::move(onTime));
    return id;
}

void Loop::cancel(TimerId& timer)
{
    if (timer) timers_.erase(std::pair{timer.at, timer.sequence});
    timer = TimerId{};
}

void Loop::defer(Callback callback) { deferred_.push_back(std::move(callback)); }

Status Loop::run()
{
    stopped_ = false;
    while (!stopped_) {
        runDeferred();
        if (stopped_) break;
        if (waitSet_->empty() && timers_.empty() && deferred_.empty()) break;
        if (auto waited = waitAndDispatch(); !waited) return waited;
        runDueTimers();
    }
    return {};
}

Status Loop::waitAndDispatch()
{
    int milliseconds = -1;
    if (!deferred_.empty()) {
        milliseconds = 0;
    } else if (!timers_.empty()) {
        // Rounded up, so that a wait never ends just short of a timer and
        // turns into a busy loop.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first.first - Clock::now());
        milliseconds = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }

    auto found = waitSet_->wait(milliseconds);
    if (!found) return std::unexpected(found.error());
    // Taken first: the callbacks change the watches.
    for (auto& one : *found) one.generation = watches_[one.slot].generation;
    for (const auto& [slot, ready, generation] : *found) {
        // Unwatched by an earlier callback, or watched anew for another
        // socket that got the same slot: not this readiness.
        if (watches_[slot].generation != generation) continue;
        // Moved out while it runs, since it may replace its own watch.
        ReadyCallback callback = std::move(watches_[slot].onReady);
        callback(ready);
        if (watches_[slot].generation == generation) watches_[slot].onReady = std::move(callback);
    }
    return {};
}

void Loop::runDueTimers()
{
    const Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
        auto node = timers_.extract(timers_.begin());
        node.mapped()();
    }
}

void Loop::runDeferred()
{
    // Callbacks deferred while these run wait for the next round.
    std::vector<Callback> due;
    due.swap(deferred_);
    for (auto& callback : due) callback();
}

}  // namespace ovelund::net
