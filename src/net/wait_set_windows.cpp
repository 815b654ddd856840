// WSAPoll, over one array of the loop's sockets: a wait costs time in
// proportion to the sockets watched.
#include "net/wait_set.h"

#include <winsock2.h>
#include <windows.h>

#include <unordered_map>

#include "base/windows_error_windows.h"
#include "net/socket_handle_windows.h"

namespace ovelund::net {
namespace {

SHORT pollEvents(Ready interest)
{
    SHORT events = 0;
    if (has(interest, Ready::read)) events |= POLLRDNORM;
    if (has(interest, Ready::write)) events |= POLLWRNORM;
    return events;
}

Ready readyFor(SHORT revents)
{
    constexpr SHORT failed = POLLERR | POLLHUP | POLLNVAL;
    unsigned ready = 0;
    if ((revents & (POLLRDNORM | failed)) != 0) ready |= static_cast<unsigned>(Ready::read);
    if ((revents & (POLLWRNORM | failed)) != 0) ready |= static_cast<unsigned>(Ready::write);
    return Ready(ready);
}

}  // namespace

// A dense array for WSAPoll, changed in place as sockets are watched and
// unwatched. SOCKET values are large and sparse: each watched one is given a
// slot of its own, freed slots used again first.
struct WaitSet::State {
    struct Place {
        std::size_t slot;
        std::size_t position;  // in entries
    };
    std::vector<WSAPOLLFD> entries;
    std::vector<std::size_t> slots;  // by position in entries
    std::unordered_map<SOCKET, Place> places;
    std::vector<std::size_t> freeSlots;
    std::size_t nextSlot = 0;
    std::vector<Found> found;
};

WaitSet::WaitSet() : state_(std::make_unique<State>()) {}

WaitSet::~WaitSet() = default;

std::size_t WaitSet::add(SocketHandle socket, Ready interest)
{
    State& state = *state_;
    const SOCKET native = nativeSocket(socket);
    if (const auto known = state.places.find(native); known != state.places.end()) {
        state.entries[known->second.position].events = pollEvents(interest);
        return known->second.slot;
    }
    std::size_t slot = state.nextSlot;
    if (state.freeSlots.empty()) {
        ++state.nextSlot;
    } else {
        slot = state.freeSlots.back();
        state.freeSlots.pop_back();
    }
    state.places.emplace(native, State::Place{slot, state.entries.size()});
    state.entries.push_back(WSAPOLLFD{native, pollEvents(interest), 0});
    state.slots.push_back(slot);
    return slot;
}

void WaitSet::change(SocketHandle socket, Ready interest)
{
    if (const auto known = state_->places.find(nativeSocket(socket)); known != state_->places.end()) {
        state_->entries[known->second.position].events = pollEvents(interest);
    }
}

std::optional<std::size_t> WaitSet::remove(SocketHandle socket)
{
    State& state = *state_;
    const auto known = state.places.find(nativeSocket(socket));
    if (known == state.places.end()) return std::nullopt;
    const auto [slot, position] = known->second;
    state.places.erase(known);
    // The last entry takes the place of the one that goes.
    if (position + 1 != state.entries.size()) {
        state.entries[position] = state.entries.back();
        state.slots[position] = state.slots.back();
        state.places[state.entries[position].fd].position = position;
    }
    state.entries.pop_back();
    state.slots.pop_back();
    state.freeSlots.push_back(slot);
    return slot;
}

bool WaitSet::empty() const { return state_->entries.empty(); }

Result<std::span<WaitSet::Found>> WaitSet::wait(int milliseconds)
{
    State& state = *state_;
    state.found.clear();
    // WSAPoll refuses an empty array: a wait for timers alone sleeps.
    if (state.entries.empty()) {
        ::Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
        return state.found;
    }
    const int polled = ::WSAPoll(state.entries.data(), static_cast<ULONG>(state.entries.size()), milliseconds);
    if (polled == SOCKET_ERROR) {
        return fail("WSAPoll: " + windowsReason(static_cast<unsigned long>(::WSAGetLastError())));
    }
    for (std::size_t position = 0; polled > 0 && position < state.entries.size(); ++position) {
        if (const SHORT revents = state.entries[position].revents; revents != 0) {
            state.found.push_back({state.slots[position], readyFor(revents)});
        }
    }
    return state.found;
}

}  // namespace ovelund::net
