#include "files/process_url.h"

#include <algorithm>

#include "base/percent_encoding.h"
#include "base/unicode_space.h"
#include "base/url.h"
#include "base/url_host.h"

namespace ovelund {

namespace {

// The URL parser's host characters without ":" (a port), "[" and "]" (an IP
// literal) and "%" (an escape); with "/", "?", "#" and "@" left out too, the
// URL "https://" and the field is an authority of a host alone.
constexpr ByteSet plainHostBytes = urlHostCharacters.minus(":[]");

}  // namespace

Result<std::string> processURL(std::string_view field)
{
    const auto text = trimSpace(field);
    std::string address;
    if (!text.contains("://")) address = "https://";
    address += text;

    auto url = Url::parse(address);
    if (!url) return std::unexpected(url.error());
    return url->hostName();
}

Result<std::string_view> hostOfField(std::string_view field, std::string& scratch)
{
    if (std::ranges::all_of(field, [](char c) { return plainHostBytes.contains(c); })) return field;
    auto host = processURL(field);
    if (!host) return std::unexpected(host.error());
    scratch = std::move(*host);
    return std::string_view(scratch);
}

}  // namespace ovelund
