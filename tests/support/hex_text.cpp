#include "support/hex_text.h"

#include <charconv>

namespace ovelund::testing {

std::optional<std::vector<std::uint8_t>> bytesOfHex(std::string_view hex)
{
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const char* first = hex.data() + 2 * at;
        auto [end, error] = std::from_chars(first, first + 2, bytes[at], 16);
        if (error != std::errc{} || end != first + 2) return std::nullopt;  // "7g" stops after one digit
    }
    return bytes;
}

}  // namespace ovelund::testing
