#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ovelund::testing {

// A server on a loopback address: "127.0.0.1" or "::1".
struct ServerAddress {
    std::string ip;
    std::uint16_t port = 0;
};

// The error texts of the two ways a server can fail to answer.
inline constexpr std::string_view noAnswerInTime = "no answer in time";
inline constexpr std::string_view closedWithoutAnswer = "connection closed without an answer";

// Raw message exchanges for tests, bytes in and bytes out, nothing checked:
// over UDP the first datagram that comes back; over TCP one message framed by
// its two-byte length, read in whatever pieces it arrives.
Result<std::vector<std::uint8_t>> exchangeUdp(const ServerAddress& server, std::span<const std::uint8_t> message,
                                              std::chrono::milliseconds limit);
Result<std::vector<std::uint8_t>> exchangeTcp(const ServerAddress& server, std::span<const std::uint8_t> message,
                                              std::chrono::milliseconds limit);

// Whether a TCP connection to the server is made within the limit; nothing
// is sent.
bool acceptsConnections(const ServerAddress& server, std::chrono::milliseconds limit);

}  // namespace ovelund::testing
