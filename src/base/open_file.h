#pragma once

#include <cstdio>
#include <string>

namespace ovelund {

// Opens the file at `path`, UTF-8 text, for reading its bytes as they are:
// null, with errno set, when it cannot.
std::FILE* openFileForReading(const std::string& path);

}  // namespace ovelund
