#pragma once

#include <cstdint>
#include <functional>

#include "base/cancellation_signal.h"
#include "base/error.h"
#include "files/entry.h"

namespace ovelund {

// Looks up one entry and writes its outcome into the entry's `asn`.
using EntryLookup = std::function<void(data& entry)>;

// Looks up every entry in list order, at most `threads` at a time; stops
// starting lookups once the cancellation signal is set and returns when
// every started lookup has finished. Never fails.
Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    const EntryLookup& lookup);

}  // namespace ovelund
