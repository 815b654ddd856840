#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "dnscrypt_bench_server_zone.h"
#include "quic_bench_connection.h"
#include "quic_bench_tls.h"
#include "shared_port_threads.h"

namespace ovelund::bench {

// The threads of the QUIC bench server on 127.0.0.1: each with a UDP socket
// of its own on a port they share for DNS over QUIC, and one on a second
// shared port for HTTP/3. The system keeps each client's datagrams on one
// socket, so a connection lives on one thread. Stops and joins the threads
// when destroyed.
class QuicBenchWorkers {
public:
    // The zone and the TLS credentials outlive the workers.
    static Result<std::unique_ptr<QuicBenchWorkers>> start(int threads, int bufferBytes, const BenchZone& zone,
                                                           const QuicBenchTls& tls);
    ~QuicBenchWorkers() = default;
    QuicBenchWorkers(const QuicBenchWorkers&) = delete;
    QuicBenchWorkers& operator=(const QuicBenchWorkers&) = delete;

    std::uint16_t doqPort() const { return threads_->port(0); }
    std::uint16_t h3Port() const { return threads_->port(1); }
    // Whether a thread stopped on an error, which it logged.
    bool failed() const { return threads_->failed(); }

private:
    QuicBenchWorkers() = default;
    Status serveUntilWoken(int doq, int h3, int wake) const;

    QuicBenchService doq_;
    QuicBenchService h3_;
    std::unique_ptr<SharedPortThreads> threads_;  // last: its threads use the rest
};

}  // namespace ovelund::bench
