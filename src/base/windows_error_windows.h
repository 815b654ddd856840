#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// The text for a Windows error code (GetLastError, WSAGetLastError), first
// letter in lower case: the wording of the POSIX error for the codes that
// have one ("connection refused"), so that reports and logs read the same on
// every system, the system's own text for the others.
std::string windowsReason(unsigned long code);

// "<operation> <path>: <reason>", as systemError.
Error windowsError(std::string_view operation, std::string_view path, unsigned long code);

}  // namespace ovelund
