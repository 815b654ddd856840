#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/ip_address.h"
#include "dns/server_address.h"
#include "dns/wire.h"

namespace ovelund::dns {

// The protocols that a DNS stamp's first byte names and that are read here.
enum class StampProtocol : std::uint8_t { plain = 0x00, dnscrypt = 0x01, https = 0x02, tls = 0x03, quic = 0x04 };

// What the stamp's properties say of the server (informal, never checked).
inline constexpr std::uint64_t stampDnssec = 1;
inline constexpr std::uint64_t stampNoLogs = 2;
inline constexpr std::uint64_t stampNoFilter = 4;

// A DNS stamp as read; only the fields of its protocol are filled.
struct Stamp {
    StampProtocol protocol = StampProtocol::plain;
    std::uint64_t props = 0;
    std::string address;               // as written: "192.0.2.1:53", "[2001:db8::1]", ":853", ""
    std::optional<IpAddress> ip;       // the address's IP address, when it gives one
    std::uint16_t port = 0;            // the address's, else the host name's, else the protocol's default
    std::vector<CertificateHash> hashes;
    std::string hostName;              // without ":port", an IPv6 address without brackets
    std::string path;                  // DNS over HTTPS
    std::vector<std::string> bootstrap;  // resolvers suggested for the host name, unused here
    Bytes publicKey;                   // DNSCrypt: the provider's Ed25519 key, 32 bytes
    std::string providerName;          // DNSCrypt
};

// Reads the text after "sdns://": base64url without padding of the protocol
// byte, the properties (64 bits, little-endian) and the protocol's
// length-prefixed fields, nothing after them. Default ports: 53 for plain
// DNS, 443 for DNSCrypt and DNS over HTTPS, 853 for DNS over TLS and QUIC.
// Errors:
//   "failed to parse sdns://<payload>: <why>"   not a well-formed stamp
//   "invalid server stamp address <address>"    neither empty, ":port" nor an IP address (IPv6 in brackets)
//   "unsupported stamp protocol 0x<hh>"         the protocol byte, two lower-case hex digits
Result<Stamp> decodeStamp(std::string_view payload);

// The server that a stamp names, on its protocol's scheme: the stamp's IP
// address, when it gives one, is where to connect; its host name is what TLS
// and HTTP name. A DNSCrypt stamp names no server of another transport: its
// session reads the stamp itself. Errors: "DNSCrypt is not supported yet"
// (that other way); "invalid address
// <host>: neither an IP address nor a valid host name"; for DNS over HTTPS,
// "invalid address <host>: not the stamp's address <address>" when the host
// name is an IP address other than the stamp's.
Result<ServerAddress> stampServer(const Stamp& stamp);

}  // namespace ovelund::dns
