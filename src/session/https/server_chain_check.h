#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include <gnutls/gnutls.h>

#include "base/error.h"
#include "dns/server_address.h"
#include "dns/wire.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// The check of a server's certificate chain that runs before every request,
// on a new connection and on a reused one alike. A full check costs a
// signature verification (about 0.4 ms for ECDSA P-256 here, more than the
// rest of a request), so a chain that passed is remembered, byte for byte,
// and the same chain passes again without one. That holds for any
// connection: its handshake proved that the server holds the key of the
// chain it presented, and the verdict depends on nothing else but the time,
// which is why a remembered chain is checked again after `recheckAfter`.
// One loop's session uses it; nothing is locked.
class ServerChainCheck {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds recheckAfter{60};
    // Servers behind one name may present a few chains of their own.
    static constexpr std::size_t chainsRemembered = 4;

    // The roots must outlive the check.
    ServerChainCheck(const dns::ServerAddress& server, const tls::TrustedRoots& roots)
        : server_(server), roots_(&roots)
    {
    }

    // As tls::checkServerCertificate, then tls::checkCertificateHashes (a
    // remembered chain passed both); `now` says how old a verdict is.
    Status check(std::span<const gnutls_datum_t> chain, Clock::time_point now);

private:
    struct Passed {
        std::vector<dns::Bytes> chain;
        Clock::time_point checkedAt;
    };

    dns::ServerAddress server_;
    const tls::TrustedRoots* roots_;
    std::vector<Passed> passed_;
};

}  // namespace ovelund::session
