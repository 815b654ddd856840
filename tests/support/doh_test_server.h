#pragma once

#include <cstddef>
#include <cstdint>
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

// A DNS over HTTPS test server: a Python script of support/ run on
// 127.0.0.1 at a port picked at run time, which forwards each query over UDP
// to an upstream ("127.0.0.1:5300") and records every connection it accepts
// and every request it gets in a file. What the HTTP/1.1 and the HTTP/2
// test servers share; start returns once it accepts connections, the
// destructor stops it.
class DohTestServer {
public:
    DohTestServer(DohTestServer&&) noexcept = default;
    DohTestServer& operator=(DohTestServer&&) = delete;
    ~DohTestServer() = default;

    std::uint16_t port() const { return port_->number(); }

    // "https://127.0.0.1:<port>" followed by the path.
    std::string address(std::string_view path = "/dns-query") const;

    // Every request received so far, in the order they came.
    std::vector<RecordedRequest> requests() const;

    // The TCP connections accepted so far, those whose handshake failed
    // included.
    std::size_t connections() const;

protected:
    // The script run by `python`; `options` follow the port, certificate,
    // key, upstream and record file.
    static Result<DohTestServer> start(const std::string& python, std::string_view script,
                                       const CertificateAndKey& identity, const std::string& upstream,
                                       const std::vector<std::string>& options);

    // The lines of the record file that are `line` exactly.
    std::size_t recordLines(std::string_view line) const;

private:
    DohTestServer(std::unique_ptr<TempDir> directory, std::unique_ptr<ReservedPort> port,
                  std::unique_ptr<ChildProcess> process)
        : directory_(std::move(directory)), port_(std::move(port)), process_(std::move(process))
    {
    }

    std::string record() const;

    // Declared in this order so that the process stops before its port and
    // its directory go.
    std::unique_ptr<TempDir> directory_;
    std::unique_ptr<ReservedPort> port_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace ovelund::testing
