#pragma once

#include <filesystem>

#include "base/error.h"

namespace ovelund::testing {

// A certificate and its private key, PEM files.
struct CertificateAndKey {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// Certificates for TLS servers in tests, ECDSA P-256 throughout:
//
//   caFile            the test CA: what a client that trusts the tests trusts
//   localhost         from the test CA: DNS name "localhost", IP addresses
//                     127.0.0.1 and ::1
//   otherName         from the test CA: DNS name "other.invalid" only
//   clientOnly        from the test CA, for the names of localhost, but for
//                     TLS clients only
//   untrustedCaFile   a second CA, trusted by nobody
//   untrusted         from the second CA, for the same names as localhost
struct TestCertificates {
    std::filesystem::path caFile;
    CertificateAndKey localhost;
    CertificateAndKey otherName;
    CertificateAndKey clientOnly;
    std::filesystem::path untrustedCaFile;
    CertificateAndKey untrusted;
};

// Made with certtool at the first call, in a directory that lasts as long as
// the test process; later calls give the same files (or the same error).
Result<const TestCertificates*> testCertificates();

// The same for tests that cannot go on without them: throws
// std::runtime_error with the reason when they cannot be made.
const TestCertificates& certificates();

}  // namespace ovelund::testing
