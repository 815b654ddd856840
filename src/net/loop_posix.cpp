#include "net/loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/system_error.h"

namespace ovelund::net {
namespace {

short pollEvents(Ready interest)
{
    short events = 0;
    if (has(interest, Ready::read)) events |= POLLIN;
    if (has(interest, Ready::write)) events |= POLLOUT;
    return events;
}

Ready readyFor(short revents)
{
    unsigned ready = 0;
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) ready |= static_cast<unsigned>(Ready::read);
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) ready |= static_cast<unsigned>(Ready::write);
    return Ready(ready);
}

constexpr std::size_t notWaited = static_cast<std::size_t>(-1);

}  // namespace

// A dense array for poll, changed in place as descriptors are watched and
// unwatched, so that a round costs nothing for the descriptors of other
// loops, which share the numbering.
struct Loop::WaitSet {
    std::vector<pollfd> entries;
    std::vector<std::size_t> positions;  // by descriptor: its entry, or notWaited
    // What one round found ready, with the watch it was found for.
    struct Found {
        int fd;
        short revents;
        std::uint64_t generation;
    };
    std::vector<Found> found;

    std::size_t& positionOf(int fd)
    {
        const auto index = static_cast<std::size_t>(fd);
        if (index >= positions.size()) positions.resize(index + 1, notWaited);
        return positions[index];
    }
};

Loop::Loop() : waitSet_(std::make_unique<WaitSet>()) {}

Loop::~Loop() = default;

void Loop::watch(int fd, Ready interest, ReadyCallback onReady)
{
    const auto index = static_cast<std::size_t>(fd);
    if (index >= watches_.size()) watches_.resize(index + 1);
    watches_[index] = Watch{std::move(onReady), ++generation_, true};
    std::size_t& position = waitSet_->positionOf(fd);
    if (position == notWaited) {
        position = waitSet_->entries.size();
        waitSet_->entries.push_back(pollfd{fd, 0, 0});
    }
    waitSet_->entries[position].events = pollEvents(interest);
}

void Loop::change(int fd, Ready interest)
{
    const std::size_t position = waitSet_->positionOf(fd);
    if (position != notWaited) waitSet_->entries[position].events = pollEvents(interest);
}

void Loop::unwatch(int fd)
{
    const auto index = static_cast<std::size_t>(fd);
    if (index >= watches_.size() || !watches_[index].active) return;
    watches_[index] = Watch{};
    std::size_t& position = waitSet_->positionOf(fd);
    // The last entry takes the place of the one that goes.
    auto& entries = waitSet_->entries;
    const pollfd last = entries.back();
    entries[position] = last;
    waitSet_->positionOf(last.fd) = position;
    entries.pop_back();
    position = notWaited;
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
        if (waitSet_->entries.empty() && timers_.empty() && deferred_.empty()) break;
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

    auto& entries = waitSet_->entries;
    const int polled = ::poll(entries.data(), entries.size(), milliseconds);
    if (polled < 0) {
        if (errno == EINTR) return {};
        return fail("poll: " + systemReason(errno));
    }
    if (polled == 0) return {};

    // Taken out first: the callbacks change the array.
    auto& found = waitSet_->found;
    found.clear();
    for (const pollfd& entry : entries) {
        if (entry.revents == 0) continue;
        found.push_back({entry.fd, entry.revents, watches_[static_cast<std::size_t>(entry.fd)].generation});
    }
    for (const auto& [fd, revents, generation] : found) {
        const auto index = static_cast<std::size_t>(fd);
        // Unwatched by an earlier callback, or watched anew for another
        // socket that got the same number: not this readiness.
        if (watches_[index].generation != generation) continue;
        // Moved out while it runs, since it may replace its own watch.
        ReadyCallback callback = std::move(watches_[index].onReady);
        callback(readyFor(revents));
        if (watches_[index].generation == generation) watches_[index].onReady = std::move(callback);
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
