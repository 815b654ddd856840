#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

// One request as the server received it.
struct RecordedRequest {
    std::string requestLine;           // "GET /dns-query?dns=... HTTP/1.1"
    std::string alpn;                  // the protocol ALPN settled on; empty for none
    std::vector<std::string> headers;  // "Name: value", in the order they came
    std::vector<std::uint8_t> query;   // the message of the "dns" key; empty when none
};

// A DNS over HTTPS server that offers only HTTP/1.1 by ALPN
// (http1_doh_server.py, run with python3), on 127.0.0.1 at a port picked at
// run time. With `offerHttp2` it offers "h2" first, and a connection that
// settles on it is recorded (alpn "h2", no request line) and closed. It forwards each query over UDP to `upstream` ("127.0.0.1:5300")
// and answers with its reply, except on these paths:
//   /status/<code>      that status, an empty body (3xx with a Location)
//   /oversized          status 200, a body longer than any DNS message
//   /wrong-identifier   the upstream's reply with identifier 0x1234
// start returns once it accepts connections; the destructor stops it.
class Http1DohServer {
public:
    static Result<Http1DohServer> start(const CertificateAndKey& identity, const std::string& upstream,
                                        bool offerHttp2 = false);

    Http1DohServer(Http1DohServer&&) noexcept = default;
    Http1DohServer& operator=(Http1DohServer&&) = delete;
    ~Http1DohServer() = default;

    std::uint16_t port() const { return port_->number(); }

    // "https://127.0.0.1:<port>" followed by the path.
    std::string address(std::string_view path = "/dns-query") const;

    // Every request received so far, in the order they came.
    std::vector<RecordedRequest> requests() const;

private:
    Http1DohServer(std::unique_ptr<TempDir> directory, std::unique_ptr<ReservedPort> port,
                   std::unique_ptr<ChildProcess> process)
        : directory_(std::move(directory)), port_(std::move(port)), process_(std::move(process))
    {
    }

    // Declared in this order so that the process stops before its port and
    // its directory go.
    std::unique_ptr<TempDir> directory_;
    std::unique_ptr<ReservedPort> port_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace ovelund::testing
