#pragma once

#include <string_view>

namespace ovelund {

// Writes one message to standard error as one whole line: a newline is added
// unless the message ends with one, and lines of different threads never mix.
void logLine(std::string_view message);

}  // namespace ovelund
