#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

enum class QuicMode {
    doq,  // DNS over QUIC, ALPN "doq"
    h3,   // DNS over HTTPS over HTTP/3, ALPN "h3"
};

// The application error codes the server uses by default.
inline constexpr std::uint64_t doqNoError = 0x0;
inline constexpr std::uint64_t doqInternalError = 0x1;  // the upstream did not reply
inline constexpr std::uint64_t doqProtocolError = 0x2;  // a stream without one length-prefixed message
inline constexpr std::uint64_t doqRequestCancelled = 0x3;
inline constexpr std::uint64_t h3NoError = 0x100;
inline constexpr std::uint64_t h3InternalError = 0x102;
inline constexpr std::uint64_t h3RequestRejected = 0x10b;

// How the QUIC test server treats what it is sent; the default answers
// every query with the upstream's reply.
struct QuicBehaviour {
    enum class Fault {
        none,
        // Every query is taken and recorded, never answered; its stream
        // stays open until the connection goes.
        silent,
        // Every stream is reset both ways (RESET_STREAM and STOP_SENDING)
        // with resetCode once its query is recorded.
        reset,
        // The reply carries identifier 0x1234 rather than the query's.
        wrongId,
        // DoQ: the reply's length prefix counts the whole reply, but only its
        // first half comes before FIN.
        shortReply,
    };
    Fault fault = Fault::none;
    // This many queries are answered on each connection; the next one is
    // recorded, and once the client has acknowledged the replies before it
    // the connection closes with closeCode.
    std::optional<int> closeAfter = std::nullopt;
    // A query for this name closes its connection at once with closeCode:
    // the replies not yet sent on it are lost with it; the other queries are
    // answered. Empty: none.
    std::string closeOn = {};
    // HTTP/3: every request is answered with this status and no body.
    std::optional<int> status = std::nullopt;
    // The code of closeAfter and closeOn; by default doqNoError or h3NoError.
    std::optional<std::uint64_t> closeCode = std::nullopt;
    // By default doqRequestCancelled or h3RequestRejected.
    std::optional<std::uint64_t> resetCode = std::nullopt;
    // The bidirectional streams a client may have open at once on a
    // connection; quic-go's 100 by default.
    std::optional<int> maxStreams = std::nullopt;
    // Offered instead of the mode's ALPN: a server that speaks something
    // else. Empty: the mode's own.
    std::string alpn = {};
    // Also listen on [::1], on the same port.
    bool ipv6 = false;
};

// How a connection ended, as the server saw it.
struct QuicClose {
    bool byClient = false;
    // "application" or "transport" (with `code`), "idle-timeout",
    // "handshake-timeout", "stateless-reset" or "other".
    std::string kind;
    std::uint64_t code = 0;
};

struct QuicConnectionRecord {
    std::size_t number = 0;   // from 1, in the order the handshakes began
    bool established = false;  // the handshake completed
    std::string alpn;          // the protocol settled on, once established
    std::optional<QuicClose> close = std::nullopt;  // once it has ended
};

// One query as the server received it, recorded before it is answered.
struct QuicRequest {
    std::size_t connection = 0;  // the number of its connection
    std::uint64_t stream = 0;    // the QUIC stream identifier
    // HTTP/3 alone: "GET" or "POST", the path with its query string, and the
    // headers as "name: value" with ":authority" first and the others
    // sorted, names in lowercase.
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    // The DNS message; empty when it could not be read.
    std::vector<std::uint8_t> query;
};

// A DNS over QUIC or DNS over HTTP/3 server that is not ours (Go, on
// quic-go; support/quic_test_server/) on 127.0.0.1 (and [::1]) at a UDP
// port picked at run time, forwarding each query over UDP to an upstream
// ("127.0.0.1:5300") and recording every connection and query in a file.
// start returns once it takes connections; stop ends it the way a server
// goes away (its connections closed with the NO_ERROR code), the
// destructor kills it.
//
//   auto server = QuicTestServer::start(QuicMode::doq, certificates().localhost,
//                                       "127.0.0.1:" + std::to_string(dnsdist->port()));
//   ASSERT_TRUE(server) << server.error().text();
//   runOvelund({"@" + server->address(), "list.csv"}, dir.path());
class QuicTestServer {
public:
    static Result<QuicTestServer> start(QuicMode mode, const CertificateAndKey& identity, const std::string& upstream,
                                        const QuicBehaviour& behaviour = {});

    // Whether the server's program was built; the reason when it was not.
    static std::optional<std::string> unavailable();

    QuicTestServer(QuicTestServer&&) noexcept = default;
    QuicTestServer& operator=(QuicTestServer&&) = delete;
    ~QuicTestServer() = default;

    std::uint16_t port() const { return port_->number(); }

    // "quic://127.0.0.1:<port>" (no path) or "h3://127.0.0.1:<port><path>";
    // "[::1]" for `ipv6`.
    std::string address(std::string_view path = "/dns-query", bool ipv6 = false) const;

    // Connections whose handshake completed so far.
    std::size_t connections() const;
    // Connections begun so far, those whose handshake failed included.
    std::size_t handshakes() const;
    std::vector<QuicConnectionRecord> connectionRecords() const;

    // Every query received so far, in the order they came.
    std::vector<QuicRequest> requests() const;

    // SIGTERM, and waits for the end; the record stays readable.
    void stop();

private:
    QuicTestServer(QuicMode mode, std::unique_ptr<TempDir> directory, std::unique_ptr<ReservedPort> port,
                   std::unique_ptr<ChildProcess> process)
        : mode_(mode), directory_(std::move(directory)), port_(std::move(port)), process_(std::move(process))
    {
    }

    // The whole lines of the record file so far.
    std::string record() const;

    QuicMode mode_;
    // Declared in this order so that the process stops before its port and
    // its directory go.
    std::unique_ptr<TempDir> directory_;
    std::unique_ptr<ReservedPort> port_;
    std::unique_ptr<ChildProcess> process_;
};

// The server's program, which also holds the small DoQ and HTTP/3 clients
// the harness test checks it with.
std::string quicTestServerProgram();

}  // namespace ovelund::testing
