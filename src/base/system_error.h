#pragma once

#include <string_view>

#include "base/error.h"

namespace ovelund {

// "<operation> <path>: <reason>", the reason being the system's text for the
// error number with its first letter in lower case, e.g.
// "open missing.csv: no such file or directory".
Error systemError(std::string_view operation, std::string_view path, int errorNumber);

// "<operation> <path>: <reason>".
Error operationError(std::string_view operation, std::string_view path, std::string_view reason);

// The system's text for an error number, first letter in lower case.
std::string systemReason(int errorNumber);

}  // namespace ovelund
