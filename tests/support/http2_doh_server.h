#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "support/doh_test_server.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

// How the HTTP/2 test server treats each of its connections.
struct Http2Behaviour {
    // This many requests are answered; at the next one the server sends
    // GOAWAY naming the last stream answered and closes the connection.
    std::optional<int> goawayAfter = std::nullopt;
    // The same without GOAWAY: the connection just closes under the
    // requests still open on it.
    std::optional<int> closeAfter = std::nullopt;
    // This many requests are answered; the next ones get the headers of
    // their answers alone, and once no request has come for 0.1 s the
    // connection closes: libcurl leaves those to the session to send again.
    std::optional<int> cutAfter = std::nullopt;
    // A request whose query asks for this name has its stream reset with
    // INTERNAL_ERROR; the others are answered. Empty: none.
    std::string resetOn = {};
    // At a request whose query asks for this name the server sends GOAWAY
    // with INTERNAL_ERROR naming that request's stream, answers nothing more
    // and closes the connection: the requests after it are left to be sent
    // again. Empty: none.
    std::string goawayOn = {};
    // The same without GOAWAY, as when the server's worker dies on the
    // request: the connection just closes under the requests still open on
    // it. Empty: none.
    std::string closeOn = {};
};

// A DNS over HTTPS server that speaks only HTTP/2 (http2_doh_server.py, on
// the system's python3 with Debian's python3-h2), answering every query
// with the upstream's reply; requests are recorded with the request line
// "GET <path> HTTP/2".
class Http2DohServer : public DohTestServer {
public:
    static Result<Http2DohServer> start(const CertificateAndKey& identity, const std::string& upstream,
                                        const Http2Behaviour& behaviour = {});

    // Whether the server can run here; the reason when it cannot.
    static std::optional<std::string> unavailable();

private:
    explicit Http2DohServer(DohTestServer server) : DohTestServer(std::move(server)) {}
};

}  // namespace ovelund::testing
