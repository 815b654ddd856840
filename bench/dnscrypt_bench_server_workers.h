#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "dnscrypt_bench_server_zone.h"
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
    ~BenchWorkers();
    BenchWorkers(const BenchWorkers&) = delete;
    BenchWorkers& operator=(const BenchWorkers&) = delete;

    std::uint16_t udpPort() const { return udpPort_; }
    std::uint16_t dnscryptPort() const { return dnscryptPort_; }
    // Whether a thread stopped on an error, which it logged.
    bool failed() const { return failed_.load(); }

private:
    BenchWorkers() = default;
    void serve(int plain, int dnscrypt) noexcept;
    Status serveUntilWoken(int plain, int dnscrypt);

    const BenchZone* zone_ = nullptr;
    const testing::DnscryptTestResolver* resolver_ = nullptr;
    dns::Bytes providerName_;  // wire form: the certificate's question
    std::uint16_t udpPort_ = 0;
    std::uint16_t dnscryptPort_ = 0;
    std::vector<UniqueFd> sockets_;
    UniqueFd wake_;  // readable once the workers are to stop
    std::atomic<bool> failed_{false};
    std::vector<std::thread> threads_;
};

}  // namespace ovelund::bench
