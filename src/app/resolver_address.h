#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// Normalises a resolver argument: one leading "@" removed; lower-cased except
// what follows "sdns://" (a stamp's base64url is case-sensitive); "udp://"
// put in front unless it holds "://"; parsed as a URL and printed back in
// its normal form. The client reads that form as the server the argument
// names, and normalising it again leaves it as it is; an address with no
// host keeps its scheme ("tls://#x"), so that it fails as one. Errors are
// the URL parser's.
Result<std::string> processDNSAddr(std::string_view argument);

// The address as it may be shown to the user in a log line: a password in
// it reads "xxxxx", and what a terminal would act on is escaped.
std::string displayedResolver(std::string_view address);

// Whether an argument's normal form keeps its promises: the client reads it
// as the server that the argument names (and refuses it when it refuses the
// argument), and, when the client takes it, it is its own normal form. An
// argument that processDNSAddr refuses passes. The property that the
// normalisation's tests and fuzzing check.
Status checkNormalFormRoundTrip(std::string_view argument);

}  // namespace ovelund
