#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// The host name of one list field: trimmed, given "https://" unless it holds
// "://", parsed as a URL; port and IPv6 brackets removed, case kept. May be
// empty (opaque URLs, "://" in a path or query). Errors are the URL parser's.
Result<std::string> processURL(std::string_view field);

}  // namespace ovelund
