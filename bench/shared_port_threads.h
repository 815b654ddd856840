#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ovelund::bench {

// The threads of a bench server that serves two UDP ports of 127.0.0.1:
// each thread has a socket of its own on each port, shared with the other
// threads' (the system keeps one peer's datagrams on one socket), and serves
// them until a descriptor it watches turns readable. A thread that fails
// logs why and ends. Wakes and joins the threads when destroyed.
class SharedPortThreads {
public:
    // What a thread runs: its socket of each port and the wake-up
    // descriptor; called with the same objects from every thread.
    using Serve = std::function<Status(std::array<int, 2> sockets, int wake)>;

    static Result<std::unique_ptr<SharedPortThreads>> start(int threads, int bufferBytes, Serve serve);
    ~SharedPortThreads();
    SharedPortThreads(const SharedPortThreads&) = delete;
    SharedPortThreads& operator=(const SharedPortThreads&) = delete;

    std::uint16_t port(std::size_t which) const { return ports_[which]; }
    bool failed() const { return failed_.load(); }

private:
    SharedPortThreads() = default;
    void run(std::array<int, 2> sockets) noexcept;

    Serve serve_;
    std::array<std::uint16_t, 2> ports_{};
    std::vector<UniqueFd> sockets_;
    UniqueFd wake_;
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

}  // namespace ovelund::bench
