#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// The host name of one list field: trimmed, given "https://" unless it holds
// "://", parsed as a URL; port and IPv6 brackets removed, case kept. May be
// empty (opaque URLs, "://" in a path or query). Errors are the URL parser's.
Result<std::string> processURL(std::string_view field);

// What processURL gives, without a copy where the field is a plain host name
// (most are): letters, digits and the punctuation that a host keeps as it
// stands, nothing that trimming, a scheme, a port, a path or an escape could
// touch. The view is of the field then, else of `scratch`.
Result<std::string_view> hostOfField(std::string_view field, std::string& scratch);

}  // namespace ovelund
