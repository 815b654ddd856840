#pragma once

#include <cstdint>

#include "base/unique_fd.h"

namespace ovelund::testing {

// A listening TCP socket on 127.0.0.1, at a port the system picks. The system
// completes the connections that come; until someone accepts them nothing
// reads or writes a byte, so on its own it is a server that never answers.
// Throws std::runtime_error when it cannot listen.
class LoopbackListener {
public:
    LoopbackListener();

    std::uint16_t port() const { return port_; }
    int fd() const { return socket_.get(); }

private:
    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

}  // namespace ovelund::testing
