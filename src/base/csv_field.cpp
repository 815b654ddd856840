#include "base/csv_field.h"

#include <algorithm>

#include "base/unicode_space.h"

namespace ovelund {

bool needsCsvQuotes(std::string_view field, char separator)
{
    // One pass of plain comparisons: a search for any of several bytes
    // would go through the field once for every byte of it.
    const bool special = std::ranges::any_of(
        field, [separator](char c) { return c == separator || c == '"' || c == '\r' || c == '\n'; });
    return special || leadingSpaceLength(field) > 0;
}

void appendCsvField(std::string& out, std::string_view field, bool quoted)
{
    if (!quoted) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace ovelund
