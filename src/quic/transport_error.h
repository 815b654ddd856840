#pragma once

#include <cstdint>
#include <string>

namespace ovelund::quic {

// How an error code reads in a cause: "PROTOCOL_VIOLATION (0xa)", "CRYPTO_ERROR
// handshake_failure (0x128)" for a TLS alert, the number alone ("0x4d2")
// when `name` is empty.
std::string transportErrorText(std::uint64_t code);
std::string namedCode(const std::string& name, std::uint64_t code);

}  // namespace ovelund::quic
