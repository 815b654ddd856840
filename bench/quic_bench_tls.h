#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/error.h"

namespace ovelund::bench {

struct DeleteTlsSession {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
using TlsSession = std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, DeleteTlsSession>;

// The QUIC bench server's certificate and key, shared by the sessions of
// every connection and thread (GnuTLS only reads them once loaded).
class QuicBenchTls {
public:
    static Result<QuicBenchTls> load(const std::filesystem::path& certificate, const std::filesystem::path& key);

    // The TLS server session of one QUIC connection: TLS 1.3, the one
    // application protocol `alpn` (a client that offers another fails the
    // handshake); `reference` finds the connection and outlives the session.
    Result<TlsSession> session(const std::string& alpn, ngtcp2_crypto_conn_ref* reference) const;

private:
    struct Free {
        void operator()(gnutls_certificate_credentials_t credentials) const
        {
            gnutls_certificate_free_credentials(credentials);
        }
    };

    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, Free> credentials_;
};

}  // namespace ovelund::bench
