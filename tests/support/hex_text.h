#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ovelund::testing {

// The bytes of a hexadecimal text, two digits a byte, either case: how the
// test servers and their clients write messages; std::nullopt for an odd
// length or a character that is no digit.
std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex);

}  // namespace ovelund::testing
