#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <gnutls/gnutls.h>

#include "support/loopback_listener.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

// What the server saw of one connection.
struct TlsConnection {
    std::string serverName;             // sent by server name indication; empty when none
    std::string version;                // "TLS1.3"; empty when the handshake failed
    std::vector<std::uint8_t> query;    // without its length; empty when none came
};

// What to answer a query: each element goes out as one TLS record, then the
// server closes the session. No element: nothing is sent, and the connection
// is held until the client goes.
using TlsAnswer = std::function<std::vector<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& query)>;

// A DNS over TLS server inside the test process, on 127.0.0.1 at a port that
// the system picks, serving one connection at a time: the handshake with the
// certificate given, one framed query, the answer. `priorities` (GnuTLS's
// form) sets the versions it speaks. Throws std::runtime_error when it cannot
// start; stops and joins its thread when destroyed.
class TlsTestServer {
public:
    TlsTestServer(const CertificateAndKey& certificate, TlsAnswer answer, std::string priorities = "NORMAL");
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

    // "tls://127.0.0.1:40000", or with another host name for the same
    // server, "tls://localhost:40000".
    std::string address(std::string_view host = "127.0.0.1") const;

    // Every connection served so far, in order.
    std::vector<TlsConnection> connections() const;

private:
    struct FreeCredentials {
        void operator()(gnutls_certificate_credentials_t credentials) const
        {
            gnutls_certificate_free_credentials(credentials);
        }
    };

    void serve();
    void serveConnection(int fd);
    void remember(const TlsConnection& seen);

    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, FreeCredentials> credentials_;
    TlsAnswer answer_;
    std::string priorities_;
    LoopbackListener listener_;

    mutable std::mutex mutex_;  // guards what follows
    std::vector<TlsConnection> connections_;
    int connection_ = -1;  // the one being served, to wake it when stopping
    bool stopping_ = false;

    std::thread server_;
};

}  // namespace ovelund::testing
