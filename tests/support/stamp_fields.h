#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovelund::testing {

// A DNS stamp built from its fields, as the tests write them.

// A length-prefixed field.
std::string lp(std::string_view field);
// A set of fields, each length but the last with its high bit set; an empty
// set is no bytes at all (a set of one empty field is written {""}).
std::string vlp(const std::vector<std::string>& set);
// The 8 bytes of props, little-endian.
std::string props(std::uint64_t value);
// The text after "sdns://": the protocol byte and the fields, base64url
// without padding.
std::string stampPayload(std::uint8_t protocol, const std::string& fields);

}  // namespace ovelund::testing
