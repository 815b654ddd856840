/*
 * Keeps the sockets a loop watches in an array that poll() reads directly, beside a table from
 * descriptor number to array index. Adding, changing and removing go through that table, so none
 * of them searches the array. wait() polls the whole array and turns each entry that has events
 * into a slot and a readiness, in a buffer it uses again each time.
 */
#include "net/wait_set.h"

#include <poll.h>

#include <cerrno>

#include "base/system_error.h"
#include "net/socket_handle_posix.h"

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
    // Errors and hang-ups count as both kinds of readiness, so a watcher of either one wakes and
    // meets the failure in its own read or write.
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) ready |= static_cast<unsigned>(Ready::read);
    if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0) ready |= static_cast<unsigned>(Ready::write);
    return Ready(ready);
}

constexpr std::size_t notWaited = static_cast<std::size_t>(-1);

}  // namespace

// A dense array for poll, changed in place as descriptors are watched and
// unwatched, so that a round costs nothing for the descriptors of other
// loops, which share the numbering. A descriptor is its own slot.
struct WaitSet::State {
    std::vector<pollfd> entries;
    std::vector<std::size_t> positions;  // by descriptor: its entry, or notWaited
    std::vector<Found> found;

    // Grows the table for a number past its end, which can move it: a reference from an earlier
    // call holds only while later calls stay within the size.
    std::size_t& positionOf(int fd)
    {
        const auto index = static_cast<std::size_t>(fd);
        if (index >= positions.size()) positions.resize(index + 1, notWaited);
        return positions[index];
    }
};

WaitSet::WaitSet() : state_(std::make_unique<State>()) {}

WaitSet::~WaitSet() = default;

std::size_t WaitSet::add(SocketHandle socket, Ready interest)
{
    const int fd = descriptorOf(socket);
    std::size_t& position = state_->positionOf(fd);
    if (position == notWaited) {
        position = state_->entries.size();
        state_->entries.push_back(pollfd{fd, 0, 0});
    }
    state_->entries[position].events = pollEvents(interest);
    return static_cast<std::size_t>(fd);
}

void WaitSet::change(SocketHandle socket, Ready interest)
{
    const std::size_t position = state_->positionOf(descriptorOf(socket));
    if (position != notWaited) state_->entries[position].events = pollEvents(interest);
}

std::optional<std::size_t> WaitSet::remove(SocketHandle socket)
{
    const int fd = descriptorOf(socket);
    std::size_t& position = state_->positionOf(fd);
    if (position == notWaited) return std::nullopt;
    // The last entry takes the place of the one that goes.
    auto& entries = state_->entries;
    const pollfd last = entries.back();
    entries[position] = last;
    // This must come before position is cleared: when the entry removed is itself the last, both
    // are the same element, and notWaited has to be what remains. last.fd is in the table already,
    // so this call cannot resize it and leave position dangling.
    state_->positionOf(last.fd) = position;
    entries.pop_back();
    position = notWaited;
    return static_cast<std::size_t>(fd);
}

bool WaitSet::empty() const { return state_->entries.empty(); }

Result<std::span<WaitSet::Found>> WaitSet::wait(int milliseconds)
{
    auto& found = state_->found;
    found.clear();
    auto& entries = state_->entries;
    const int polled = ::poll(entries.data(), entries.size(), milliseconds);
    if (polled < 0) {
        if (errno == EINTR) return found;
        return fail("poll: " + systemReason(errno));
    }
    if (polled == 0) return found;
    for (const pollfd& entry : entries) {
        if (entry.revents != 0) found.push_back({static_cast<std::size_t>(entry.fd), readyFor(entry.revents)});
    }
    return found;
}

}  // namespace ovelund::net
