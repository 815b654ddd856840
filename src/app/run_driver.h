#pragma once

#include "app/settings.h"
#include "lookup/dispatcher.h"

namespace ovelund {

// The run: interrupt handling, banner, list, lookups, report, elapsed time.
// Fatal errors end the process through check().
void runDriver(const Settings& settings, const EntryLookup& lookup);

}  // namespace ovelund
