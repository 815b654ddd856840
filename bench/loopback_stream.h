#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/unique_fd.h"

namespace ovelund::bench {

// A blocking TCP connection to 127.0.0.1:<port> that sends each write at
// once (no waiting for the peer's delayed acknowledgement between the
// handshake's last flight and a query).
Result<UniqueFd> connectLoopbackStream(std::uint16_t port);

}  // namespace ovelund::bench
