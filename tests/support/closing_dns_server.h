#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "support/doh_test_server.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

// What the closing server speaks.
enum class StreamTransport { tcp, tls, https };

// How the closing server ends its connections.
struct ClosingBehaviour {
    // Each connection answers its first query only, one byte of the reply
    // every so often (about 0.6 s a reply at 10 ms), then closes cleanly:
    // a server that takes one query per connection and is slow at it.
    std::optional<std::chrono::milliseconds> oneSlowAnswer = std::nullopt;
    // A connection on which nothing came or went for this long, a query
    // under way on it or not, is closed cleanly while more than
    // `whileOpenOver` connections are open: a server that shortens its idle
    // time when many connections are open, and works out slow answers
    // meanwhile.
    std::optional<std::chrono::milliseconds> closeWaitingAfter = std::nullopt;
    int whileOpenOver = 0;
};

// A DNS server over TCP, DNS over TLS or DNS over HTTPS (HTTP/2 only) that
// ends connections the ways busy servers do (closing_dns_server.py, on the
// system's python3 with Debian's python3-h2). It forwards each query over
// UDP to `upstream` and sends the reply back as soon as it has it, in
// whatever order; the upstream's delays are the time an answer takes to
// work out.
class ClosingDnsServer : public DohTestServer {
public:
    static Result<ClosingDnsServer> start(StreamTransport transport, const CertificateAndKey& identity,
                                          const std::string& upstream, const ClosingBehaviour& behaviour);

    // Whether the server can run here; the reason when it cannot.
    static std::optional<std::string> unavailable();

    // "tcp://127.0.0.1:<port>", "tls://…", "https://…/dns-query".
    std::string resolver() const;
    // The connections closed while they waited.
    std::size_t closedWaiting() const;

private:
    ClosingDnsServer(DohTestServer server, StreamTransport transport)
        : DohTestServer(std::move(server)), transport_(transport)
    {
    }

    StreamTransport transport_;
};

}  // namespace ovelund::testing
