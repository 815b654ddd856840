#pragma once

#include <string>
#include <string_view>

namespace ovelund {

// Whether a writer with this separator writes the field in double quotes:
// when it holds the separator, a double quote, CR or LF, or begins with
// Unicode white space, which a reader would skip.
bool needsCsvQuotes(std::string_view field, char separator);

// Appends the field as it stands, or in double quotes with each double quote
// inside written twice; line endings inside are written unchanged.
void appendCsvField(std::string& out, std::string_view field, bool quoted);

}  // namespace ovelund
