#include "dns/tls_error.h"

#include <gnutls/gnutls.h>

#include "base/ascii_case.h"

namespace ovelund::dns {

std::string tlsReason(int errorCode)
{
    std::string text = gnutls_strerror(errorCode);
    if (text.ends_with('.')) text.pop_back();
    if (!text.empty()) text[0] = asciiLower(text[0]);
    return text;
}

}  // namespace ovelund::dns
