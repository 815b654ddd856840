#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ovelund::bench {

// A UDP socket on 127.0.0.1:<port> that other sockets of the process may
// share (SO_REUSEPORT: the system spreads the peers over them by their
// address, so that one peer's datagrams all reach the same socket); port 0
// lets the system pick one. Buffers of `bufferBytes` each way, the system's
// default for 0.
Result<UniqueFd> sharedUdpSocket(std::uint16_t port, int bufferBytes);

// The port a socket is bound to.
Result<std::uint16_t> boundPort(int fd);

}  // namespace ovelund::bench
