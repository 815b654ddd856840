#pragma once

#include "app/settings.h"
#include <functional>

#include "base/cancellation_signal.h"
#include "base/error.h"
#include "files/entry_list.h"

namespace ovelund {

// Looks up every entry, stopping at the cancellation signal.
using Dispatch = std::function<Status(const CancellationSignal& cancellation, EntryList& entries)>;

// The run: interrupt handling, banner, list, lookups, report, elapsed time.
// Fatal errors end the process through check().
void runDriver(const Settings& settings, const Dispatch& dispatch);

}  // namespace ovelund
