#pragma once

#include <string>

#include "base/error.h"
#include "support/doh_test_server.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

// A DNS over HTTPS server that offers only HTTP/1.1 by ALPN
// (http1_doh_server.py), keeping connections alive between requests. With
// `offerHttp2` it offers "h2" first, and a connection that settles on it is
// recorded (alpn "h2", no request line) and closed. It answers each query
// with the upstream's reply, except on these paths:
//   /status/<code>      that status, an empty body (3xx with a Location)
//   /oversized          status 200, a body longer than any DNS message
//   /wrong-identifier   the upstream's reply with identifier 0x1234
class Http1DohServer : public DohTestServer {
public:
    static Result<Http1DohServer> start(const CertificateAndKey& identity, const std::string& upstream,
                                        bool offerHttp2 = false);

private:
    explicit Http1DohServer(DohTestServer server) : DohTestServer(std::move(server)) {}
};

}  // namespace ovelund::testing
