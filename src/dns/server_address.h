#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ip_address.h"
#include "base/url.h"

namespace ovelund::dns {

enum class Scheme { udp, tcp, tls, https, h3, quic, sdns };

// The SHA-256 digest of a certificate's to-be-signed part (the DER of its
// "tbsCertificate", tag and length included).
using CertificateHash = std::array<std::uint8_t, 32>;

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
    // Where to connect when the address gives an IP address apart from the
    // host name that TLS and HTTP name (a DNS stamp does): the host is then
    // not looked up.
    std::optional<IpAddress> connectTo;
    // When any: one certificate of the server's chain must also have one of
    // these hashes.
    std::vector<CertificateHash> certificateHashes;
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
// A DNS stamp ("sdns") is recognised but its payload is not read here: it
// is the host, as written after "sdns://" (dns/stamp.h reads it).
Result<ServerAddress> parseServerAddress(std::string_view address);

// Labels of letters, digits, "-" and "_", 1 to 63 of them, at most 253 in
// all, an optional final dot, the last label not of digits alone.
bool isHostName(std::string_view name);

}  // namespace ovelund::dns
