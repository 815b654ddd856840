#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ovelund {

// The URL- and file-name-safe base64 alphabet ("-" and "_" for "+" and "/"),
// without "=" padding: what a query string can carry as it is.
std::string encodeBase64Url(std::span<const std::uint8_t> bytes);

// The standard alphabet with "=" padding, as HTTP's Basic credentials carry
// them.
std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace ovelund
