#pragma once

#include <cstdint>
#include <string>

namespace ovelund {

// A nanosecond count as text: "0s", "800ns", "1.5µs", "250ms", "12.25s",
// "1m30s", "1h0m0s", "-5s"; every value of 64 bits, the smallest included.
std::string durationText(std::int64_t nanoseconds);

}  // namespace ovelund
