#include "tls/certificate_check.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include <gnutls/crypto.h>
#include <gnutls/x509.h>

#include "tls/tls_error.h"

namespace ovelund::tls {
namespace {

constexpr std::string_view failurePrefix = "certificate verification failed: ";

struct FreeCertificate {
    void operator()(gnutls_x509_crt_t certificate) const { gnutls_x509_crt_deinit(certificate); }
};
using Certificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, FreeCertificate>;

Result<Certificate> importCertificate(const gnutls_datum_t& der)
{
    gnutls_x509_crt_t raw = nullptr;
    if (const int code = gnutls_x509_crt_init(&raw); code != GNUTLS_E_SUCCESS) return fail(tlsReason(code));
    Certificate certificate(raw);
    if (const int code = gnutls_x509_crt_import(raw, &der, GNUTLS_X509_FMT_DER); code != GNUTLS_E_SUCCESS) {
        return fail(tlsReason(code));
    }
    return certificate;
}

struct FreeData {
    void operator()(unsigned char* data) const { gnutls_free(data); }
};
using GnutlsBytes = std::unique_ptr<unsigned char, FreeData>;

using DerBytes = std::span<const std::uint8_t>;

// The DER element at the start of `der`, whole, and its content; nothing
// when the lengths do not fit (a certificate's lengths take at most 4 bytes).
struct DerElement {
    DerBytes whole;
    DerBytes content;
};

std::optional<DerElement> firstDerElement(DerBytes der)
{
    if (der.size() < 2) return std::nullopt;
    std::size_t header = 2;
    std::size_t length = der[1];
    if ((length & 0x80) != 0) {
        const std::size_t lengthBytes = length & 0x7f;
        if (lengthBytes == 0 || lengthBytes > 4 || der.size() < header + lengthBytes) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | der[header + i];
        header += lengthBytes;
    }
    if (der.size() - header < length) return std::nullopt;
    return DerElement{der.first(header + length), der.subspan(header, length)};
}

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature }:
// the hash covers the first element, its tag and length included.
std::optional<dns::CertificateHash> toBeSignedHash(DerBytes certificate)
{
    constexpr std::uint8_t sequenceTag = 0x30;
    const auto outer = firstDerElement(certificate);
    if (!outer || outer->whole[0] != sequenceTag) return std::nullopt;
    const auto toBeSigned = firstDerElement(outer->content);
    if (!toBeSigned || toBeSigned->whole[0] != sequenceTag) return std::nullopt;
    dns::CertificateHash digest{};
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, toBeSigned->whole.data(), toBeSigned->whole.size(), digest.data()) !=
        GNUTLS_E_SUCCESS) {
        return std::nullopt;
    }
    return digest;
}

bool hashListed(DerBytes certificate, const std::vector<dns::CertificateHash>& hashes)
{
    const auto digest = toBeSignedHash(certificate);
    return digest && std::ranges::find(hashes, *digest) != hashes.end();
}

// A root of the trust list that issued the certificate, usually left out
// of the chain the server sends, matched as the chain's own certificates are.
bool issuerHashListed(gnutls_x509_trust_list_t trust, const gnutls_datum_t& der,
                      const std::vector<dns::CertificateHash>& hashes)
{
    auto certificate = importCertificate(der);
    if (!certificate) return false;
    // The issuer stays the trust list's own.
    gnutls_x509_crt_t issuer = nullptr;
    if (gnutls_x509_trust_list_get_issuer(trust, certificate->get(), &issuer, 0) != GNUTLS_E_SUCCESS) return false;
    gnutls_datum_t exported{};
    if (gnutls_x509_crt_export2(issuer, GNUTLS_X509_FMT_DER, &exported) != GNUTLS_E_SUCCESS) return false;
    const GnutlsBytes owner(exported.data);
    return hashListed(DerBytes(exported.data, exported.size), hashes);
}

// GnuTLS reads the typed data without changing it, but takes it unconst.
unsigned char* typedData(const void* data) { return static_cast<unsigned char*>(const_cast<void*>(data)); }

}  // namespace

std::string certificateName(const dns::ServerAddress& server)
{
    std::string name = server.host;
    if (!server.literal && name.ends_with('.')) name.pop_back();
    return name;
}

std::array<gnutls_typed_vdata_st, 2> serverCertificateData(const std::string& name)
{
    return {gnutls_typed_vdata_st{GNUTLS_DT_DNS_HOSTNAME, typedData(name.c_str()), 0},
            gnutls_typed_vdata_st{GNUTLS_DT_KEY_PURPOSE_OID, typedData(GNUTLS_KP_TLS_WWW_SERVER), 0}};
}

Status checkServerCertificate(std::span<const gnutls_datum_t> chain, const dns::ServerAddress& server,
                              const TrustedRoots& roots)
{
    const std::string prefix(failurePrefix);
    if (chain.empty()) return fail(prefix + tlsReason(GNUTLS_E_NO_CERTIFICATE_FOUND));
    std::vector<Certificate> owners;
    std::vector<gnutls_x509_crt_t> certificates;
    owners.reserve(chain.size());
    certificates.reserve(chain.size());
    for (const gnutls_datum_t& der : chain) {
        auto certificate = importCertificate(der);
        if (!certificate) return fail(prefix + certificate.error().text());
        certificates.push_back(certificate->get());
        owners.push_back(std::move(*certificate));
    }

    // An IP address is matched as its bytes against the certificate's IP
    // addresses, four for an address written in dotted form.
    const std::string name = certificateName(server);
    Ipv4Bytes ipv4{};
    std::array<gnutls_typed_vdata_st, 2> owner = serverCertificateData(name);
    if (server.literal && server.literal->isIpv4) {
        ipv4 = server.literal->ipv4();
        owner[0] = {GNUTLS_DT_IP_ADDRESS, typedData(ipv4.data()), static_cast<unsigned>(ipv4.size())};
    } else if (server.literal) {
        owner[0] = {GNUTLS_DT_IP_ADDRESS, typedData(server.literal->bytes.data()),
                    static_cast<unsigned>(server.literal->bytes.size())};
    }

    // The trust list and the flags of the credentials, as a session that
    // uses them verifies; nothing changes them once loaded, so any number of
    // threads may verify against them at once.
    gnutls_x509_trust_list_t trust = nullptr;
    gnutls_certificate_get_trust_list(roots.credentials(), &trust);
    const unsigned flags = gnutls_certificate_get_verify_flags(roots.credentials());
    unsigned status = 0;
    if (const int code = gnutls_x509_trust_list_verify_crt2(trust, certificates.data(),
                                                            static_cast<unsigned>(certificates.size()), owner.data(),
                                                            static_cast<unsigned>(owner.size()),
                                                            flags, &status, nullptr);
        code != GNUTLS_E_SUCCESS) {
        return fail(prefix + tlsReason(code));
    }
    if (status != 0) return fail(certificateFailure(status));
    return {};
}

}  // namespace ovelund::tls

namespace ovelund::tls {

Status checkCertificateHashes(std::span<const gnutls_datum_t> chain,
                              const std::vector<dns::CertificateHash>& hashes,
                              gnutls_certificate_credentials_t credentials)
{
    if (hashes.empty()) return {};
    gnutls_x509_trust_list_t trust = nullptr;
    gnutls_certificate_get_trust_list(credentials, &trust);
    const bool matched = std::ranges::any_of(chain, [&](const gnutls_datum_t& der) {
        return hashListed(DerBytes(der.data, der.size), hashes) || issuerHashListed(trust, der, hashes);
    });
    if (matched) return {};
    return fail(std::string(failurePrefix) + "no certificate of the chain matches the stamp's hashes");
}

}  // namespace ovelund::tls
