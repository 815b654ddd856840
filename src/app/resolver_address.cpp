#include "app/resolver_address.h"

#include "base/ascii_case.h"
#include "base/url.h"

namespace ovelund {

namespace {

// Addresses are case-insensitive as a whole, except a DNS stamp's base64url
// payload.
std::string lowerExceptStampPayload(std::string_view text)
{
    constexpr std::string_view stampScheme = "sdns://";
    std::string lowered = asciiLower(text);
    if (const auto stamp = lowered.find(stampScheme); stamp != std::string::npos) {
        const auto payload = stamp + stampScheme.size();
        lowered.replace(payload, std::string::npos, text.substr(payload));
    }
    return lowered;
}

}  // namespace

Result<std::string> processDNSAddr(std::string_view argument)
{
    if (argument.starts_with('@')) argument.remove_prefix(1);
    std::string address = lowerExceptStampPayload(argument);
    if (!address.contains("://")) address.insert(0, "udp://");

    auto url = Url::parse(address);
    if (!url) return std::unexpected(url.error());
    return url->toString();
}

std::string displayedResolver(std::string_view address)
{
    auto url = Url::parse(address);
    return url ? url->toRedactedString() : std::string{address};
}

}  // namespace ovelund
