#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovelund {

inline constexpr std::string_view programTitle = "Ovelund";
inline constexpr std::string_view defaultResolver = "https://1.1.1.1/dns-query";
// The public resolver named in the usage example.
inline constexpr std::string_view exampleResolverHost = "one.one.one.one";

inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

// Filled from the command line at start-up, read-only afterwards.
struct Settings {
    std::string resolver{defaultResolver};
    std::string list{"domains.csv"};
    std::int64_t timeout = 3 * nanosecondsPerSecond;  // nanoseconds
    std::int64_t threads = 30;
    std::int64_t ipVersion = 4;
};

}  // namespace ovelund
