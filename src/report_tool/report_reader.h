#pragma once

#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/error.h"
#include "files/entry_list.h"

namespace ovelund {

// One of "ERROR", "UNCHECKED", "UNDEFINED", "UNRESOLVED".
bool isStatusWord(std::string_view text);

// What a report row's first column can hold: a status word, or "AS" and the
// AS word.
bool isOutcome(std::string_view text);

// Reads a report this tool wrote: the header "ASN;Domain", then one row per
// entry, an outcome and a host name, every row ended by a line feed: a file
// whose last row has none was cut short, and is refused. Errors name the
// line at fault.
Result<EntryList> readReport(ByteSource& source);

// The same for the report at `path`; errors carry the context
// "can't read report '<path>'".
Result<EntryList> readReport(const std::string& path);

}  // namespace ovelund
