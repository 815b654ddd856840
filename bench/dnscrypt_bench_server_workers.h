#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "dnscrypt_bench_server_zone.h"
#include "shared_port_threads.h"
#include "support/dnscrypt_test_resolver.h"

namespace ovelund::bench {

// The threads that serve the bench zone on 127.0.0.1: each with a UDP
// socket of its own on a port they share for plain DNS, and one on a second
// shared port for DNSCrypt, where the resolver opens the queries, seals the
// replies and answers the certificate's question in plain DNS. Both ports
// answer through the same code, so that the difference between them is
// what DNSCrypt costs. Stops and joins the threads when destroyed.
class BenchWorkers {
public:
    // The zone and the resolver outlive the workers.
    static Result<std::unique_ptr<BenchWorkers>> start(int threads, int bufferBytes, const BenchZone& zone,
                                                       const testing::DnscryptTestResolver& resolver);
    ~BenchWorkers() = default;
    BenchWorkers(const BenchWorkers&) = delete;
    BenchWorkers& operator=(const BenchWorkers&) = delete;

    std::uint16_t udpPort() const { return threads_->port(0); }
    std::uint16_t dnscryptPort() const { return threads_->port(1); }
    // Whether a thread stopped on an error, which it logged.
    bool failed() const { return threads_->failed(); }

private:
    BenchWorkers() = default;
    Status serveUntilWoken(int plain, int dnscrypt, int wake);

    const BenchZone* zone_ = nullptr;
    const testing::DnscryptTestResolver* resolver_ = nullptr;
    dns::Bytes providerName_;  // wire form: the certificate's question
    std::unique_ptr<SharedPortThreads> threads_;  // last: its threads use the rest
};

}  // namespace ovelund::bench
