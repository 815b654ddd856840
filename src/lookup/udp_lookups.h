#pragma once

#include <cstdint>

#include "base/cancellation_signal.h"
#include "base/error.h"
#include "dns/server_address.h"
#include "files/entry.h"

namespace ovelund {

// Looks up every entry as sendRequests does, over plain UDP to a server given
// by its IP address, with many lookups in flight on each of a few threads
// rather than a thread for each: a lookup spends nearly all its time waiting
// for the server, and a thread woken for every reply costs more than the
// query itself. Same order, limits, outcomes and lines.
Status sendRequestsOverUdp(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                           const dns::ServerAddress& server, std::int64_t timeout, std::int64_t ipVersion);

}  // namespace ovelund
