#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/cancellation_signal.h"
#include "base/error.h"
#include "files/entry.h"

namespace ovelund {

// The most lookups in flight at once, whatever `threads` asks for. Each
// holds a socket, and in sendRequests a thread of its own; beyond this many
// they cost memory, descriptors and the system's process slots without
// making a run faster.
inline constexpr std::size_t maxLookupsInFlight = 4096;

// Looks up one entry and writes its outcome into the entry's `asn`.
using EntryLookup = std::function<void(data& entry)>;

// Looks up every entry in list order, at most `threads` at a time; stops
// starting lookups once the cancellation signal is set and returns when
// every started lookup has finished. Never fails.
Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    const EntryLookup& lookup);

}  // namespace ovelund
