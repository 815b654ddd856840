#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include <gnutls/gnutls.h>

#include "base/error.h"
#include "dns/server_address.h"
#include "tls/tls_trust.h"

namespace ovelund::tls {

// The name that the server's certificate must be valid for: a host name
// without a final dot (certificates name none with one), an IP address as
// written.
std::string certificateName(const dns::ServerAddress& server);

// The typed data that asks a certificate check for a TLS server's
// certificate (key purpose) valid for `name`, a host name or the text of an
// IP address; it points into `name`, which must outlive it.
std::array<gnutls_typed_vdata_st, 2> serverCertificateData(const std::string& name);

// Checks a server's certificate chain as it came in the handshake (DER, the
// server's own certificate first, the rest in any order) as a TLS session of
// our own checks it: it must lead to one of the roots and name the server, a
// host name among its DNS names, an IP address among its IP addresses, and
// be a TLS server's certificate. Fails
// with "certificate verification failed: <why>". For sessions that another
// library runs.
Status checkServerCertificate(std::span<const gnutls_datum_t> chain, const dns::ServerAddress& server,
                              const TrustedRoots& roots);

// When there are certificate hashes (a DNS stamp's), one certificate of the
// chain (DER, as it came in the handshake) or a root of the credentials'
// trust list that issued one of them must have one of them: the SHA-256
// digest of its to-be-signed part. On top of the certificate check, never
// instead. Fails with "certificate verification failed: no certificate of
// the chain matches the stamp's hashes".
Status checkCertificateHashes(std::span<const gnutls_datum_t> chain,
                              const std::vector<dns::CertificateHash>& hashes,
                              gnutls_certificate_credentials_t credentials);

}  // namespace ovelund::tls
