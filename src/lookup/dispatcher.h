#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cancellation_signal.h"
#include "base/error.h"
#include "files/entry_list.h"
#include "session/upstream.h"

namespace ovelund {

// The most lookups in flight at once, whatever `threads` asks for. Each
// holds a socket over UDP; beyond this many they cost memory and
// descriptors without making a run faster.
inline constexpr std::size_t maxLookupsInFlight = 4096;

// Looks up every entry in list order, at most `threads` at a time (and no
// more than the upstream has room for), on the
// loops the upstream asks for, each on a thread of its own (the first on
// the caller's); stops starting lookups once the cancellation signal is set
// and returns when every started lookup has finished. Fails only when a
// loop cannot wait for its sockets.
Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    std::int64_t ipVersion, session::Upstream& upstream);

}  // namespace ovelund
