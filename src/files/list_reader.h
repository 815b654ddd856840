#pragma once

#include <string>

#include "base/byte_source.h"
#include "base/error.h"
#include "files/entry_list.h"

namespace ovelund {

// Reads the domain list at `path` (a cleaned path) into entries, all
// "UNCHECKED". Errors carry the contexts "can't open the file '<path>'",
// "can't read table contents" and "can't process URL".
Result<EntryList> readCSV(const std::string& path);

// The same from bytes already open: the errors carry no file context.
Result<EntryList> readCSV(ByteSource& source);

}  // namespace ovelund
