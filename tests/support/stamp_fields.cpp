#include "support/stamp_fields.h"

#include "base/base64url.h"

namespace ovelund::testing {

std::string lp(std::string_view field) { return static_cast<char>(field.size()) + std::string(field); }

std::string vlp(const std::vector<std::string>& set)
{
    std::string bytes;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const std::size_t more = i + 1 < set.size() ? 0x80 : 0;
        bytes += static_cast<char>(set[i].size() | more);
        bytes += set[i];
    }
    return bytes;
}

std::string props(std::uint64_t value)
{
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xff);
    return bytes;
}

std::string stampPayload(std::uint8_t protocol, const std::string& fields)
{
    const std::string bytes = static_cast<char>(protocol) + fields;
    return encodeBase64Url(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace ovelund::testing
