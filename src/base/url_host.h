#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/percent_encoding.h"

namespace ovelund {

// What a host part may hold as written, besides letters and digits: the
// unreserved and sub-delimiter characters, ":" of the port, the brackets of
// an IP literal, and < > " which names may hold (they could not be escaped
// instead: host escapes stand for bytes 0x80 and above only).
constexpr ByteSet urlHostCharacters{"-._~!$&'()*+,;=:[]<>\""};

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

// How a printer writes the letters that decoding gave, where an escape may
// stand for them: as they are, or the upper-case ones as escapes ("%54" for
// "T"), so that lower-casing the printed text leaves what it stands for.
enum class DecodedUpperCase { asIs, escaped };

// A decoded host part written back: the bytes that it cannot hold as
// written (0x80 and above, "%", a zone's space and brackets) percent-encoded.
// A name's letters are written as they are, escapes being no way to write
// them; only a zone's follow `upperCase`.
std::string escapeUrlHost(std::string_view host, DecodedUpperCase upperCase = DecodedUpperCase::asIs);

}  // namespace ovelund
