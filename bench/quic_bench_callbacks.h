#pragma once

#include <ngtcp2/ngtcp2.h>

namespace ovelund::bench {

// The stack's callbacks for the QUIC bench server's connections.
const ngtcp2_callbacks& quicBenchCallbacks();

}  // namespace ovelund::bench
