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
    if (!startsWithIgnoringCase(text, stampScheme)) return asciiLower(text);
    return std::string{stampScheme} + std::string{text.substr(stampScheme.size())};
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
