#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/loopback_responder.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund::testing {

// How long the backend of the unbound server takes to answer the names
// below late.bench.ovelund.test.
inline constexpr std::chrono::milliseconds lateAnswerDelay{1000};

// An unbound process: a second server, written apart from dnsdist, with
// its own default limits on incoming connections (ten TCP connections at
// once per thread, one thread; at most 100 HTTP/2 streams on one
// connection). It serves the data of dnsdist_rules.h from local zones,
// with these differences from the dnsdist server:
//
//   alias-a              not served: NXDOMAIN
//   drop                 denied: no answer at all, as there over UDP;
//                        over TCP, TLS and HTTPS the connection that
//                        brought the query ends with it
//   truncated, slow      answered at once over UDP too, never truncated
//   <any>.late.bench     as the bench names, but lateAnswerDelay late over
//                        every transport: unbound forwards them to a
//                        backend in the test process, which answers after
//                        that long (the name late.bench.ovelund.test
//                        itself included)
//   below.<name>         a TXT record "below", for nodata.ovelund.test and
//                        each IP-to-ASN name without a TXT record, which
//                        thereby answer every type with an empty NOERROR
//   any other name under ovelund.test or the IP-to-ASN zones: NXDOMAIN
//   (REFUSED from dnsdist); every name outside them REFUSED, as there,
//   but for unbound's own zones (localhost., test., invalid. and the like).
//
// Listens on 127.0.0.1 at ports picked at run time: UDP and TCP, and with a
// certificate also DNS over TLS and DNS over HTTPS (HTTP/2 only, path
// /dns-query), each on a port of its own. start returns once it answers
// and its encrypted listeners take connections; the destructor stops it
// (SIGTERM, SIGKILL after a bound) and removes its directory. The process
// gets SIGKILL when the thread that started it ends, so that a test that
// dies leaves no server behind: start it from the test's own thread.
//
//   if (!findUnbound()) GTEST_SKIP() << "unbound is not installed";
//   auto server = UnboundServer::start(certificates().localhost);
//   ASSERT_TRUE(server) << server.error().text();
//   runOvelund({"@" + server->tlsAddress(), "list.csv"}, dir.path(), environment);
class UnboundServer {
public:
    static Result<UnboundServer> start(const std::optional<CertificateAndKey>& certificate = std::nullopt);

    UnboundServer(UnboundServer&&) noexcept = default;
    UnboundServer& operator=(UnboundServer&&) = delete;
    ~UnboundServer();

    std::uint16_t port() const { return ports_.plain->number(); }
    // Only when started with a certificate.
    std::uint16_t tlsPort() const { return ports_.tls->number(); }
    std::uint16_t httpsPort() const { return ports_.https->number(); }

    // "udp://127.0.0.1:40123", "tcp://127.0.0.1:40123".
    std::string address(std::string_view scheme) const;
    // "tls://127.0.0.1:40124".
    std::string tlsAddress() const;
    // "https://127.0.0.1:40125/dns-query".
    std::string httpsAddress() const;

    struct Ports {
        std::unique_ptr<ReservedPort> plain;
        std::unique_ptr<ReservedPort> tls;
        std::unique_ptr<ReservedPort> https;
    };

private:
    UnboundServer(std::unique_ptr<TempDir> directory, std::unique_ptr<LoopbackResponder> backend, Ports ports,
                  std::unique_ptr<ChildProcess> process)
        : directory_(std::move(directory)),
          backend_(std::move(backend)),
          ports_(std::move(ports)),
          process_(std::move(process))
    {
    }

    // Declared in this order so that the process stops before its backend,
    // its ports and its directory go.
    std::unique_ptr<TempDir> directory_;
    std::unique_ptr<LoopbackResponder> backend_;
    Ports ports_;
    std::unique_ptr<ChildProcess> process_;
};

// The unbound program: on PATH, or where Debian puts it (/usr/sbin, which
// a user's PATH may lack).
std::optional<std::string> findUnbound();

}  // namespace ovelund::testing
