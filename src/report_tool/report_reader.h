#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "files/entry_list.h"

namespace ovelund {

// One of "ERROR", "UNCHECKED", "UNDEFINED", "UNRESOLVED".
bool isStatusWord(std::string_view text);

// What a report row's first column can hold: a status word, or "AS" and the
// AS word.
bool isOutcome(std::string_view text);

// Reads a report this tool wrote: the header "ASN;Domain", then one row per
// entry, an outcome and a host name. Errors carry the context
// "can't read report '<path>'" and name the line at fault.
Result<EntryList> readReport(const std::string& path);

}  // namespace ovelund
