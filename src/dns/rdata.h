#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ip_address.h"

namespace ovelund::dns {

// The data of an A record: exactly four bytes.
Result<Ipv4Bytes> readAData(std::span<const std::uint8_t> data);

// The data of an AAAA record: exactly sixteen bytes.
Result<Ipv6Bytes> readAaaaData(std::span<const std::uint8_t> data);

// The character-strings of a TXT-like record, in order: each a length byte
// and that many bytes, together filling the data exactly.
Result<std::vector<std::string>> readStringsData(std::span<const std::uint8_t> data);

}  // namespace ovelund::dns
