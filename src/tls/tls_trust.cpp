#include "tls/tls_trust.h"

#include <cstdlib>

#include "tls/tls_error.h"

namespace ovelund::tls {
namespace {

std::optional<std::string> trustFileFromEnvironment()
{
    const char* file = std::getenv(std::string(trustFileVariable).c_str());
    if (file == nullptr || *file == '\0') return std::nullopt;
    return std::string(file);
}

}  // namespace

Result<TrustedRoots> loadTrustedRoots(const std::optional<std::string>& caFile)
{
    const std::string context =
        caFile ? "load trusted certificates from " + *caFile : std::string("load the system's trusted certificates");
    gnutls_certificate_credentials_t raw = nullptr;
    if (const int code = gnutls_certificate_allocate_credentials(&raw); code != GNUTLS_E_SUCCESS) {
        return fail(context + ": " + tlsReason(code));
    }
    TrustedRoots::Credentials credentials(raw);
    const int loaded = caFile ? gnutls_certificate_set_x509_trust_file(raw, caFile->c_str(), GNUTLS_X509_FMT_PEM)
                              : gnutls_certificate_set_x509_system_trust(raw);
    if (loaded < 0) return fail(context + ": " + tlsReason(loaded));
    // A system that trusts nothing is its owner's choice; a named file
    // without a certificate is a mistake.
    if (caFile && loaded == 0) return fail(context + ": no certificate found");
    return TrustedRoots(std::move(credentials), static_cast<unsigned>(loaded));
}

Result<const TrustedRoots*> trustedRoots()
{
    // Initialised once, thread-safely, on first use.
    static const Result<TrustedRoots> roots = loadTrustedRoots(trustFileFromEnvironment());
    if (!roots) return std::unexpected(roots.error());
    return &*roots;
}

}  // namespace ovelund::tls
