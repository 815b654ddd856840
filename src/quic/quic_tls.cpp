/*
 * Prepares the GnuTLS client session through which the QUIC stack runs its handshake, and judges
 * the result afterwards. make() builds the session step by step and returns at the first step that
 * fails, keeping in the object the name, hashes and protocol that later checks need. checkAgreed()
 * compares the finished session with them, while handshakeFailure() turns a non-zero certificate
 * verification status into an error.
 */
#include "quic/quic_tls.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <string_view>

#include "tls/certificate_check.h"
#include "tls/tls_error.h"

namespace ovelund::quic {
namespace {

// QUIC runs on TLS 1.3 only, without the middlebox compatibility records.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// Only GNUTLS_E_SUCCESS passes; any other code becomes an error worded by tlsReason(), which
// make() hands on to its caller.
Status checked(int code)
{
    if (code != GNUTLS_E_SUCCESS) return fail(tls::tlsReason(code));
    return {};
}

}  // namespace

Result<std::unique_ptr<QuicTls>> QuicTls::make(const dns::ServerAddress& server, const tls::TrustedRoots& roots,
                                               const std::string& alpn, void* owner)
{
    std::unique_ptr<QuicTls> tls(new QuicTls());
    gnutls_session_t raw = nullptr;
    if (auto made = checked(gnutls_init(&raw, GNUTLS_CLIENT)); !made) return std::unexpected(made.error());
    // The object owns the session from here on, so each early return below also frees it; `raw` is
    // just a borrowed handle.
    tls->session_.reset(raw);
    if (ngtcp2_crypto_gnutls_configure_client_session(raw) != 0) {
        return fail("the QUIC stack could not set up the TLS session");
    }
    if (auto set = checked(gnutls_priority_set_direct(raw, priorities, nullptr)); !set) {
        return std::unexpected(set.error());
    }
    if (auto set = checked(gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, roots.credentials())); !set) {
        return std::unexpected(set.error());
    }
    tls->expectedName_ = tls::certificateName(server);
    // The server name extension carries host names, not IP addresses, so a literal address sends
    // none. The certificate is still checked against expectedName_ in both cases.
    if (!server.literal) {
        if (auto set = checked(gnutls_server_name_set(raw, GNUTLS_NAME_DNS, tls->expectedName_.data(),
                                                      tls->expectedName_.size()));
            !set) {
            return std::unexpected(set.error());
        }
    }
    tls->expectedOwner_ = tls::serverCertificateData(tls->expectedName_);
    // GnuTLS keeps this pointer and reads the array during the handshake, so expectedOwner_ and
    // the name it was made from must neither move nor change after this call.
    gnutls_session_set_verify_cert2(raw, tls->expectedOwner_.data(),
                                    static_cast<unsigned>(tls->expectedOwner_.size()), 0);
    tls->expectedHashes_ = server.certificateHashes;
    tls->alpn_ = alpn;
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(tls->alpn_.data()),
                            static_cast<unsigned>(tls->alpn_.size())};
    if (auto set = checked(gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY)); !set) {
        return std::unexpected(set.error());
    }
    // The GnuTLS side of ngtcp2's crypto library reads this pointer as an ngtcp2_crypto_conn_ref,
    // so `owner` must point to one.
    gnutls_session_set_ptr(raw, owner);
    return tls;
}

Status QuicTls::checkAgreed() const
{
    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session_.get(), &selected) != GNUTLS_E_SUCCESS ||
        std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != alpn_) {
        return fail("the server did not agree to the application protocol \"" + alpn_ + "\"");
    }
    // Without hashes the verification attached in make() is the whole certificate check.
    if (expectedHashes_.empty()) return {};
    // Starts at 0, so that a session without peer certificates gives an empty span below.
    unsigned count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session_.get(), &count);
    void* credentials = nullptr;
    if (auto got = checked(gnutls_credentials_get(session_.get(), GNUTLS_CRD_CERTIFICATE, &credentials)); !got) {
        return got;
    }
    return tls::checkCertificateHashes(std::span(peers, count), expectedHashes_,
                                       static_cast<gnutls_certificate_credentials_t>(credentials));
}

std::optional<Error> QuicTls::handshakeFailure() const
{
    if (const unsigned status = gnutls_session_get_verify_cert_status(session_.get()); status != 0) {
        return Error(tls::certificateFailure(status));
    }
    return std::nullopt;
}

}  // namespace ovelund::quic
