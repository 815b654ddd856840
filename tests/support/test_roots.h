#pragma once

#include "tls/tls_trust.h"

namespace ovelund::testing {

// Trusted roots of the test certificates (test_certificates.h), loaded at the
// first call and kept for the test process, as the tool keeps its own. Throw
// std::runtime_error when the certificates cannot be made or loaded.

// The test CA's: what a client that trusts the tests trusts.
const tls::TrustedRoots& testRoots();

// The second CA's alone, which signed `untrusted` and nothing else.
const tls::TrustedRoots& secondCaRoots();

}  // namespace ovelund::testing
