#pragma once

#include <string>
#include <string_view>

#include "base/csv_reader.h"
#include "base/error.h"

namespace ovelund {

// One list record: its fields separated by "," and ended by a line feed,
// each written so that the list reader reads it back as it is (quoted when it
// holds ",", a double quote, CR or LF, begins with white space, or is a
// record's only field and empty, which would be a blank line).
void appendListRecord(std::string& out, const CsvRecord& record);

// A list row of one field that the list reader reads back as `host`, e.g.
// "[fe80::1%25eth0]" for the host "fe80::1%eth0". Fails for a host that no
// field gives (none that the list reader gave once).
Result<std::string> hostListRow(std::string_view host);

}  // namespace ovelund
