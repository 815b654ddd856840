#include "files/process_url.h"

#include "base/unicode_space.h"
#include "base/url.h"

namespace ovelund {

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

}  // namespace ovelund
