#pragma once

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

namespace ovelund::testing {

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
    // Encrypted listeners (DNS over TLS and HTTPS) are to be added here, with
    // their certificate and their own ports.
};

// A dnsdist process that answers with the rule set of dnsdist_rules.h on
// 127.0.0.1 (and [::1]) on a port picked at run time, UDP and TCP. start
// returns once it answers; the destructor stops it (SIGTERM, SIGKILL after a
// bound) and removes its directory. If the test process dies first, the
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

    std::uint16_t port() const { return port_->number(); }

    // The resolver address for the tool, e.g. "udp://127.0.0.1:40123" or,
    // with `ipv6`, "tcp://[::1]:40123".
    std::string address(std::string_view scheme, bool ipv6 = false) const;

private:
    DnsdistServer(std::unique_ptr<TempDir> directory, std::unique_ptr<LoopbackResponder> backend,
                  std::unique_ptr<ReservedPort> port, std::unique_ptr<ChildProcess> process)
        : directory_(std::move(directory)),
          backend_(std::move(backend)),
          port_(std::move(port)),
          process_(std::move(process))
    {
    }

    // Declared in this order so that the process stops before its backend,
    // its port and its directory go.
    std::unique_ptr<TempDir> directory_;
    std::unique_ptr<LoopbackResponder> backend_;
    std::unique_ptr<ReservedPort> port_;
    std::unique_ptr<ChildProcess> process_;
};

// The dnsdist program found on PATH, if any.
std::optional<std::string> findDnsdist();

}  // namespace ovelund::testing
