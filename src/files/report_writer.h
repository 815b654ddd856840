#pragma once

#include "base/error.h"
#include "files/entry.h"

namespace ovelund {

// Orders the entries in place by `asn`, byte-wise (unsigned bytes, a proper
// prefix first); not stable.
void orderEntries(EntryList& entries);

// Writes the report "output_<YYYY-MM-DD_hh-mm-ss>.csv" (local time) into the
// current directory, never replacing a file: when the name exists, "-2",
// "-3", ... is put before ".csv". Errors carry the contexts
// "error creating file", "Error writing header" and "Error writing row".
Status writeCSV(const EntryList& entries);

}  // namespace ovelund
