#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ip_address.h"
#include "base/url.h"

namespace ovelund::dns {

enum class Scheme { udp, tcp, tls, https, h3, quic, sdns };

// The parts of a resolver address that reaching the server needs.
struct ServerAddress {
    Scheme scheme = Scheme::udp;
    std::string host;                  // without brackets
    std::optional<IpAddress> literal;  // when the host is an IP address
    std::uint16_t port = 0;            // the address's own, else the scheme's default
    // What DNS over HTTPS sends besides: the user information, decoded, and
    // the path as written, escaped where URI syntax needs it ("" when none).
    std::optional<UrlUser> user;
    std::string path;
};

// The server as the address names it: "dns.example:53", "[2001:db8::1]:53".
std::string serverText(const ServerAddress& server);

// Reads a resolver address in the normal form: "udp://192.0.2.1:5353",
// "tcp://[2001:db8::1]", "udp://dns.example"; a scheme alone ("tls:") as
// that scheme without a host, and any other text without "://" as plain DNS
// over UDP ("192.0.2.1:53"). Errors:
//   "failed to parse <address>: <cause>"   not a URL
//   "unsupported url scheme: <scheme>"
//   "invalid port <port>: <cause>"         not from 0 to 65535
//   "invalid address <host>: <cause>"      neither an IP address nor a host name, or no host
// A DNS stamp ("sdns") is recognised but its payload is not read here.
Result<ServerAddress> parseServerAddress(std::string_view address);

}  // namespace ovelund::dns
