#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "net/loop.h"
#include "net/socket_handle.h"

namespace ovelund::net {

// Sockets waited on together in a loop: one callback while any of them is
// readable, whatever number the set holds, which then asks which are. Each
// is told apart by a tag of the caller's.
class ReadySet {
public:
    static Result<ReadySet> make(Loop& loop);

    ReadySet(ReadySet&&) noexcept;
    ReadySet& operator=(ReadySet&&) noexcept;
    ~ReadySet();

    // Waited on for reading (an error on it counts as readable).
    Status add(SocketHandle socket, std::uint32_t tag);
    // Call before closing the socket.
    void remove(SocketHandle socket);

    // Calls `onReady` from the loop, in the rounds that find any of the set
    // readable, until unwatch().
    void watch(Loop::Callback onReady);
    void unwatch();

    // The tags of the sockets readable now, at most tags.size() of them,
    // without waiting: how many were written.
    Result<std::size_t> ready(std::span<std::uint32_t> tags);

private:
    struct State;
    explicit ReadySet(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace ovelund::net
