#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ovelund::bench {

// The DNS query a DNS over HTTPS request carries: the body of a POST, or
// the dns parameter (base64url, unpadded) of a GET, at the path /dns-query.
// Nothing for any other request.
std::optional<std::vector<std::uint8_t>> dohRequestQuery(std::string_view method, std::string_view target,
                                                         const std::vector<std::uint8_t>& body);

}  // namespace ovelund::bench
