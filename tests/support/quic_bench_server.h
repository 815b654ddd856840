#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "support/child_process.h"

namespace ovelund::testing {

// The QUIC bench server (bench/quic_bench_server.cpp) as a child process:
// DNS over QUIC and HTTP/3 for the bench zone on ports of its choosing,
// with a certificate of its own CA. The destructor kills it.
class QuicBenchServer {
public:
    // Whether its program was built; the reason when it was not.
    static std::optional<std::string> unavailable();

    static Result<std::unique_ptr<QuicBenchServer>> start(int threads);

    std::string doqAddress() const { return "quic://127.0.0.1:" + std::to_string(doqPort_); }
    std::string h3Address() const { return "h3://127.0.0.1:" + std::to_string(h3Port_) + "/dns-query"; }
    // The CA to trust: SSL_CERT_FILE for the tool.
    const std::string& caFile() const { return caFile_; }

    // Stops it (SIGTERM) and gives all it wrote: one line "connection doq"
    // or "connection h3" on standard error for each connection it took.
    ProcessOutcome stop();

private:
    explicit QuicBenchServer(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}

    std::unique_ptr<ChildProcess> process_;
    std::uint16_t doqPort_ = 0;
    std::uint16_t h3Port_ = 0;
    std::string caFile_;
};

}  // namespace ovelund::testing
