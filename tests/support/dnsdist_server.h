#pragma once

#include <cstddef>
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

// When the DNSCrypt listener's certificate is valid, in seconds from the
// server's start (negative: before it).
struct DnscryptValidity {
    std::int64_t from = -60;
    std::int64_t until = 3600;
};

// The provider name the DNSCrypt listener answers for.
inline constexpr std::string_view dnscryptProviderName = "2.dnscrypt-cert.ovelund.test";

struct DnsdistOptions {
    // Also listen on [::1], on the same port.
    bool ipv6 = false;
    // Identical UDP listeners on the port (the kernel spreads the queries
    // over them), each with its own thread in the server: for benchmarks.
    int udpListeners = 1;
    // Receive and send buffer of each UDP listener in bytes (the system caps
    // it at net.core.rmem_max and wmem_max); 0 keeps the system's default. A
    // benchmark with thousands of queries in flight needs more than the
    // default, or the kernel drops queries that arrive while a listener is busy.
    int udpBufferBytes = 0;
    // A backend in the test process for the names that need one (a CNAME
    // followed by an address); without it they are refused.
    bool backend = true;
    // A DNS over TLS listener with this certificate, on a port of its own
    // (and on [::1] with `ipv6`).
    std::optional<CertificateAndKey> tls;
    // A DNS over HTTPS listener with this certificate, on a port of its own
    // (and on [::1] with `ipv6`): path /dns-query, HTTP/2 or HTTP/1.1 as the
    // client's ALPN offers.
    std::optional<CertificateAndKey> https;
    // A DNSCrypt listener (UDP and TCP) on 127.0.0.1, on a port of its own,
    // for the provider dnscryptProviderName: dnsdist makes the provider's key
    // pair and a resolver certificate as it starts.
    std::optional<DnscryptValidity> dnscrypt;
    // Identical DNSCrypt listeners on its port, each with its own UDP thread
    // in the server, as udpListeners: for benchmarks, since one thread
    // opening and sealing every query is the bound well before the client.
    int dnscryptListeners = 1;
    // Close each TCP and DNS over TLS connection once it has brought this
    // many queries (answered): a server that makes its clients reconnect and
    // ask again. 0: no limit; 1 cannot be had.
    int queriesPerConnection = 0;
    // Count the client connections that bring queries to each listener, for
    // connectionCounts(); a console on a port of its own answers it.
    bool countConnections = false;
};

// Client connections that brought at least one query, on each listener.
struct ConnectionCounts {
    std::size_t tcp = 0;
    std::size_t tls = 0;
    std::size_t https = 0;
};

// A dnsdist process that answers with the rule set of dnsdist_rules.h on
// 127.0.0.1 (and [::1]) on a port picked at run time, UDP and TCP, and on
// ports of their own over TLS and HTTPS when asked. start returns once it
// answers and its encrypted listeners take connections; the destructor stops
// it (SIGTERM, SIGKILL after a bound) and removes its directory. If the test process dies first, the
// server ends itself within a second or so.
//
//   if (!findDnsdist()) GTEST_SKIP() << "dnsdist is not installed";
//   auto server = DnsdistServer::start();
//   ASSERT_TRUE(server) << server.error().text();
//   runOvelund({"@" + server->address("tcp"), "-t1", "list.csv"}, dir.path());
class DnsdistServer {
public:
    static Result<DnsdistServer> start(const DnsdistOptions& options = {});

    DnsdistServer(DnsdistServer&&) noexcept = default;
    DnsdistServer& operator=(DnsdistServer&&) = delete;
    ~DnsdistServer();

    std::uint16_t port() const { return ports_.plain->number(); }
    // Only with the listener asked for in the options.
    std::uint16_t tlsPort() const { return ports_.tls->number(); }
    std::uint16_t httpsPort() const { return ports_.https->number(); }
    std::uint16_t dnscryptPort() const { return ports_.dnscrypt->number(); }
    // The provider's Ed25519 public key, 32 bytes, as a DNSCrypt stamp has it.
    Result<std::string> dnscryptProviderKey() const;

    // The resolver address for the tool, e.g. "udp://127.0.0.1:40123" or,
    // with `ipv6`, "tcp://[::1]:40123".
    std::string address(std::string_view scheme, bool ipv6 = false) const;
    // "tls://127.0.0.1:40124", "tls://[::1]:40124".
    std::string tlsAddress(bool ipv6 = false) const;
    // "https://127.0.0.1:40125/dns-query", "https://[::1]:40125/dns-query".
    std::string httpsAddress(bool ipv6 = false) const;

    // The connections counted since the start, told by the server itself;
    // only with `countConnections`. A connection is told apart by the
    // client's address and port, so one that closes without a query is not
    // counted, and a later one on the same client port (which the system
    // hands out again only after many others) counts once with it.
    Result<ConnectionCounts> connectionCounts() const;

    // One for each listener asked for.
    struct Ports {
        std::unique_ptr<ReservedPort> plain;
        std::unique_ptr<ReservedPort> tls;
        std::unique_ptr<ReservedPort> https;
        std::unique_ptr<ReservedPort> console;
        std::unique_ptr<ReservedPort> dnscrypt;
    };

private:
    DnsdistServer(std::unique_ptr<TempDir> directory, std::unique_ptr<LoopbackResponder> backend, Ports ports,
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

// The dnsdist program found on PATH, if any.
std::optional<std::string> findDnsdist();

}  // namespace ovelund::testing
