#include "app/resolver_address.h"

#include <algorithm>
#include <optional>

#include "base/ascii_case.h"
#include "base/log_text.h"
#include "base/quote.h"
#include "base/url.h"
#include "dns/server_address.h"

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

// The URL text that an argument stands for.
std::string urlTextOf(std::string_view argument)
{
    if (argument.starts_with('@')) argument.remove_prefix(1);
    std::string address = lowerExceptStampPayload(argument);
    if (!address.contains("://")) address.insert(0, "udp://");
    return address;
}

// The URL printed to read back as itself here and at the client. A reading
// lower-cases the text first, so upper-case letters that escapes gave are
// printed as escapes, and the printed text is lower-cased as a reading
// would (which then changes only the digits of the escapes that the printer
// added). The printer leaves out an empty authority ("https://?dns=1" prints
// "https:?dns=1"), which the client would read as a host named "https" over
// UDP: before a query or a fragment the "//" is put back. With nothing after
// it the scheme stands alone ("udp:"), which the client reads as that scheme
// without a host.
std::string normalForm(const Url& url, bool redactPassword)
{
    std::string printed = redactPassword ? url.toRedactedString(DecodedUpperCase::escaped)
                                         : url.toString(DecodedUpperCase::escaped);
    const std::size_t afterScheme = url.scheme().size() + 1;
    if (!url.scheme().empty() && printed.size() > afterScheme &&
        (printed[afterScheme] == '?' || printed[afterScheme] == '#')) {
        printed.insert(afterScheme, "//");
    }
    return lowerExceptStampPayload(printed);
}

bool sameUser(const std::optional<UrlUser>& a, const std::optional<UrlUser>& b)
{
    if (!a || !b) return a.has_value() == b.has_value();
    return a->name == b->name && a->password == b->password;
}

// An escape's digits in either case stand for the same byte: "%3c", "%3C".
std::string withLowerCaseEscapes(std::string text)
{
    for (std::size_t percent = text.find('%'); percent != std::string::npos; percent = text.find('%', percent + 1)) {
        for (std::size_t digit = percent + 1; digit < std::min(percent + 3, text.size()); ++digit) {
            text[digit] = asciiLower(text[digit]);
        }
    }
    return text;
}

// The host decides the literal, so it is not compared on its own.
bool sameServer(const dns::ServerAddress& a, const dns::ServerAddress& b)
{
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port && sameUser(a.user, b.user) &&
           withLowerCaseEscapes(a.path) == withLowerCaseEscapes(b.path);
}

}  // namespace

Result<std::string> processDNSAddr(std::string_view argument)
{
    auto url = Url::parse(urlTextOf(argument));
    if (!url) return std::unexpected(url.error());
    return normalForm(*url, false);
}

std::string displayedResolver(std::string_view address)
{
    auto url = Url::parse(address);
    return logText(url ? normalForm(*url, true) : std::string{address});
}

Status checkNormalFormRoundTrip(std::string_view argument)
{
    const auto normal = processDNSAddr(argument);
    if (!normal) return {};
    const std::string context = "normal form " + quote(*normal) + " of " + quote(argument);

    const auto named = dns::parseServerAddress(urlTextOf(argument));
    const auto read = dns::parseServerAddress(*normal);
    if (named && !read) return fail(context + " is refused, the argument is not", read.error());
    if (!named && read) return fail(context + " is taken, the argument is not", named.error());
    if (!read) return {};
    if (!sameServer(*named, *read)) return fail(context + " names another server");

    const auto again = processDNSAddr(*normal);
    if (!again) return fail(context + " is refused when normalised again", again.error());
    if (*again != *normal) return fail(context + " normalises to " + quote(*again));
    return {};
}

}  // namespace ovelund
