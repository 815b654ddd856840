#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <gnutls/gnutls.h>

#include "base/error.h"

namespace ovelund::tls {

// The certificates that a server's chain must lead to, as GnuTLS credentials.
// Sessions on any thread may use them at once: nothing changes them once
// loaded.
class TrustedRoots {
public:
    gnutls_certificate_credentials_t credentials() const { return credentials_.get(); }

    // How many certificates were loaded (zero when the system trusts none).
    unsigned count() const { return count_; }

private:
    struct Free {
        void operator()(gnutls_certificate_credentials_t credentials) const
        {
            gnutls_certificate_free_credentials(credentials);
        }
    };
    using Credentials = std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, Free>;

    TrustedRoots(Credentials credentials, unsigned count) : credentials_(std::move(credentials)), count_(count) {}
    friend Result<TrustedRoots> loadTrustedRoots(const std::optional<std::string>& caFile);

    Credentials credentials_;
    unsigned count_;
};

// The environment variable that names a CA file (PEM) to trust instead of the
// system's roots: how a private resolver's own CA is trusted.
inline constexpr std::string_view trustFileVariable = "SSL_CERT_FILE";

// The certificates of a PEM file, or the system's trusted roots without one.
// A file that cannot be read or holds no certificate is an error:
// "load trusted certificates from ca.pem: error while reading file".
Result<TrustedRoots> loadTrustedRoots(const std::optional<std::string>& caFile);

// The process's roots: those of the file SSL_CERT_FILE names when it is set
// and not empty, else the system's. Loaded at the first call; every later
// call gives the same roots, or the same error.
Result<const TrustedRoots*> trustedRoots();

}  // namespace ovelund::tls
