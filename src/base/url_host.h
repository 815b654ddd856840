#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// The host part of a URL's authority (what follows the user information).
struct UrlHost {
    std::string host;  // escapes decoded, port and brackets kept: "[fe80::1%en0]:53"
    std::string name;  // without port and brackets: "fe80::1%en0"
    std::string port;  // the digits after the ":", empty when there are none
};

// Reads a host part: a name or an address, or an IPv6 address (with an
// optional "%25" zone) in brackets; then an optional ":" and digits. An
// IPv6 address without brackets is split at its last ":". The error is the
// bare reason, without the URL.
Result<UrlHost> parseUrlHost(std::string_view text);

// A decoded host part written back: the bytes that it cannot hold as
// written (0x80 and above, "%", a zone's space) percent-encoded.
std::string escapeUrlHost(std::string_view host);

}  // namespace ovelund
