// The requests of DNS over HTTPS over HTTP/3: where they go, and the GET
// that asks each query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dns/server_address.h"
#include "dns/wire.h"

struct nghttp3_conn;

namespace ovelund::session {

// What every request of an HTTP/3 connection shares.
struct H3Target {
    std::string authority;  // "dns.example:443", "[2001:db8::1]:443"
    std::string path;       // "/dns-query": the message follows as "?dns=..."
    std::size_t bodyLimit = dns::maxMessageSize;
    // "Basic <credentials>" from the address's user information; empty
    // without one.
    std::string authorization;

    static H3Target of(const dns::ServerAddress& server);
};

// Submits on the stream the GET that asks the target the query: the message
// base64url-encoded in the path's "dns" key, the target's authorization
// when it has one, and no body, so that the stream's send side ends with
// the headers. nghttp3's code: 0 when the request was taken.
int submitQuery(nghttp3_conn& http, std::int64_t stream, const H3Target& target,
                std::span<const std::uint8_t> message);

}  // namespace ovelund::session
