#include "tls/tls_error.h"

#include <gnutls/gnutls.h>

#include "base/ascii_case.h"

namespace ovelund::tls {

std::string tlsReason(int errorCode) { return reasonText(gnutls_strerror(errorCode)); }

std::string reasonText(std::string_view sentence)
{
    std::string text(sentence);
    while (text.ends_with(' ') || text.ends_with('.')) text.pop_back();
    if (!text.empty()) text[0] = asciiLower(text[0]);
    return text;
}

std::string certificateFailure(unsigned verificationStatus)
{
    const std::string prefix = "certificate verification failed: ";
    gnutls_datum_t text{};
    if (gnutls_certificate_verification_status_print(verificationStatus, GNUTLS_CRT_X509, &text, 0) !=
        GNUTLS_E_SUCCESS) {
        return prefix + "status " + std::to_string(verificationStatus);
    }
    std::string reason(reinterpret_cast<const char*>(text.data), text.size);
    gnutls_free(text.data);
    return prefix + reasonText(reason);
}

}  // namespace ovelund::tls
