#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "base/error.h"
#include "dns/server_address.h"
#include "tls/tls_trust.h"

namespace ovelund::quic {

// The TLS client session of one QUIC connection: TLS 1.3, the server name
// of the address, the certificate verified against the trusted roots (and a
// stamp's hashes), one application protocol offered. The QUIC stack runs
// the handshake through it; `owner` is what the stack is handed back to
// find its connection, and must outlive the session.
class QuicTls {
public:
    static Result<std::unique_ptr<QuicTls>> make(const dns::ServerAddress& server, const tls::TrustedRoots& roots,
                                                 const std::string& alpn, void* owner);

    gnutls_session_t session() const { return session_.get(); }

    // Once the handshake is over: the protocol agreed and the stamp's hashes.
    Status checkAgreed() const;

    // Why the handshake failed, as far as the session knows: a certificate
    // that did not pass, or the alert the server sent.
    std::optional<Error> handshakeFailure() const;

private:
    QuicTls() = default;

    struct Deinit {
        void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
    };

    std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, Deinit> session_;
    // The verification data points into these: they live as long as it.
    std::string expectedName_;
    std::array<gnutls_typed_vdata_st, 2> expectedOwner_{};
    std::vector<dns::CertificateHash> expectedHashes_;
    std::string alpn_;
};

}  // namespace ovelund::quic
