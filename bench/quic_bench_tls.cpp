#include "quic_bench_tls.h"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "tls/tls_error.h"

namespace ovelund::bench {
namespace {

// As the tool's QUIC client asks: TLS 1.3 alone, no compatibility records.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

Status checked(int code, std::string_view what)
{
    if (code < 0) return fail(std::string(what) + ": " + tls::tlsReason(code));
    return {};
}

}  // namespace

Result<QuicBenchTls> QuicBenchTls::load(const std::filesystem::path& certificate, const std::filesystem::path& key)
{
    QuicBenchTls tls;
    gnutls_certificate_credentials_t raw = nullptr;
    if (auto made = checked(gnutls_certificate_allocate_credentials(&raw), "credentials"); !made) {
        return std::unexpected(made.error());
    }
    tls.credentials_.reset(raw);
    if (auto loaded = checked(gnutls_certificate_set_x509_key_file(raw, certificate.c_str(), key.c_str(),
                                                                   GNUTLS_X509_FMT_PEM),
                              certificate.string());
        !loaded) {
        return std::unexpected(loaded.error());
    }
    return tls;
}

Result<TlsSession> QuicBenchTls::session(const std::string& alpn, ngtcp2_crypto_conn_ref* reference) const
{
    gnutls_session_t raw = nullptr;
    if (auto made = checked(gnutls_init(&raw, GNUTLS_SERVER), "TLS session"); !made) return std::unexpected(made.error());
    TlsSession session(raw);
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0) return fail("the QUIC stack's TLS set-up failed");
    if (auto set = checked(gnutls_priority_set_direct(raw, priorities, nullptr), "priorities"); !set) {
        return std::unexpected(set.error());
    }
    if (auto set = checked(gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials_.get()), "credentials");
        !set) {
        return std::unexpected(set.error());
    }
    // GnuTLS copies the protocol names.
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                            static_cast<unsigned>(alpn.size())};
    if (auto set = checked(gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY), "ALPN"); !set) {
        return std::unexpected(set.error());
    }
    gnutls_session_set_ptr(raw, reference);
    return session;
}

}  // namespace ovelund::bench
