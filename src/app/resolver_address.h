#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// Normalises a resolver argument: one leading "@" removed; lower-cased except
// what follows "sdns://" (a stamp's base64url is case-sensitive); "udp://"
// put in front unless it holds "://"; parsed as a URL and printed back in
// its normal form. Errors are the URL parser's.
Result<std::string> processDNSAddr(std::string_view argument);

// The address as it may be shown to the user: a password in it reads "xxxxx".
std::string displayedResolver(std::string_view address);

}  // namespace ovelund
