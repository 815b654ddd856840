#include "dns/tls_error.h"

#include <gnutls/gnutls.h>

#include "base/ascii_case.h"

namespace ovelund::dns {

std::string tlsReason(int errorCode) { return reasonText(gnutls_strerror(errorCode)); }

std::string reasonText(std::string_view sentence)
{
    std::string text(sentence);
    while (text.ends_with(' ') || text.ends_with('.')) text.pop_back();
    if (!text.empty()) text[0] = asciiLower(text[0]);
    return text;
}

}  // namespace ovelund::dns
