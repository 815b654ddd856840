#pragma once

#include "base/error.h"
#include "files/entry_list.h"

namespace ovelund {

// Writes the report "output_<YYYY-MM-DD_hh-mm-ss>.csv" (local time) into the
// current directory, the entries in report order (see reportOrder), never
// replacing a file: when the name exists, "-2", "-3", ... is put before
// ".csv". Errors carry the contexts "error creating file", "Error writing
// header" and "Error writing row".
Status writeCSV(const EntryList& entries);

}  // namespace ovelund
