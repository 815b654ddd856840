#pragma once

#include <string>
#include <string_view>

namespace ovelund {

// Appends the field as it stands, or in double quotes with each double quote
// inside written twice; line endings inside are written unchanged.
void appendCsvField(std::string& out, std::string_view field, bool quoted);

}  // namespace ovelund
