#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "net/loop.h"
#include "net/socket_handle.h"

namespace ovelund::net {

// The sockets of one loop as the system waits on them. Each watched socket
// has a slot, a small number that the loop keeps its watch under.
class WaitSet {
public:
    WaitSet();
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    // The socket's slot, the one it has already when it is watched.
    std::size_t add(SocketHandle socket, Ready interest);
    // Does nothing for a socket that is not watched.
    void change(SocketHandle socket, Ready interest);
    // The slot the socket had; nothing when it was not watched.
    std::optional<std::size_t> remove(SocketHandle socket);
    bool empty() const;

    struct Found {
        std::size_t slot;
        Ready ready;
        // Which watch of the slot it was found for: the loop's to fill in.
        std::uint64_t generation = 0;
    };
    // Waits at most `milliseconds` (-1: with no limit): the sockets found
    // ready, kept until the next wait. A wait cut short by a signal finds
    // none.
    Result<std::span<Found>> wait(int milliseconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ovelund::net
