#include <optional>
#include <string>

#include "base/quote.h"
#include "base/url.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"

namespace ovelund::fuzz {
namespace {

bool sameUser(const std::optional<UrlUser>& a, const std::optional<UrlUser>& b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->name == b->name && a->password == b->password);
}

// The first part in which two URLs differ, or nothing.
std::optional<std::string_view> firstDifference(const Url& a, const Url& b)
{
    if (a.scheme() != b.scheme()) return "scheme";
    if (a.opaque() != b.opaque()) return "opaque part";
    if (!sameUser(a.user(), b.user())) return "user information";
    if (a.host() != b.host()) return "host";
    if (a.hostName() != b.hostName()) return "host name";
    if (a.port() != b.port()) return "port";
    if (a.path() != b.path()) return "path";
    if (a.escapedPath() != b.escapedPath()) return "escaped path";
    if (a.query() != b.query()) return "query";
    if (a.fragment() != b.fragment()) return "fragment";
    return std::nullopt;
}

}  // namespace

// A URL's normal form reads back as the same URL, and prints the same again.
Status checkUrl(std::span<const std::uint8_t> input)
{
    const std::string_view text = asText(input);
    const auto url = Url::parse(text);
    if (!url) return {};
    const std::string normal = url->toString();
    (void)url->toRedactedString();

    const auto again = Url::parse(normal);
    if (!again) {
        return fail("url " + quote(text) + ": its normal form " + quote(normal) + " does not parse: " +
                    again.error().text());
    }
    if (const auto part = firstDifference(*url, *again)) {
        return fail("url " + quote(text) + ": its normal form " + quote(normal) + " reads with another " +
                    std::string(*part));
    }
    if (const std::string printed = again->toString(); printed != normal) {
        return fail("url " + quote(text) + ": its normal form " + quote(normal) + " prints as " + quote(printed));
    }
    return {};
}

}  // namespace ovelund::fuzz
