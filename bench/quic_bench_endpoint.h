#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include "base/error.h"
#include "quic_bench_connection.h"

namespace ovelund::bench {

// The connections one thread serves on its socket of a shared port: each
// datagram goes to the connection its destination connection ID names, a
// first Initial packet starts a new one, and the stack's timers fire when
// due. Datagrams are read and packets sent a batch at a time.
class QuicBenchEndpoint final : public QuicBenchHost {
public:
    // The socket is bound to 127.0.0.1; the service outlives the endpoint.
    QuicBenchEndpoint(int socket, const QuicBenchService& service);
    ~QuicBenchEndpoint() override;
    QuicBenchEndpoint(const QuicBenchEndpoint&) = delete;
    QuicBenchEndpoint& operator=(const QuicBenchEndpoint&) = delete;

    int socket() const { return socket_; }
    // Reads what the socket holds, answers, writes.
    Status onReadable();
    // The stack's timers that are due.
    void onTimers();
    // When the first timer is due, on the steady clock in nanoseconds.
    std::uint64_t nextExpiry() const;

    void send(const ngtcp2_addr& peer, std::span<const std::uint8_t> packet) override;
    void route(std::span<const std::uint8_t> id, QuicBenchConnection& connection) override;
    void unroute(std::span<const std::uint8_t> id) override;

private:
    void receive(std::span<const std::uint8_t> datagram, sockaddr_storage& source, socklen_t length,
                 std::uint64_t now);
    void flushSends();
    // Writes what the connections touched have to send; drops those done.
    void settle(std::uint64_t now);

    int socket_;
    const QuicBenchService& service_;
    sockaddr_in local_{};
    std::vector<std::unique_ptr<QuicBenchConnection>> connections_;
    std::unordered_map<std::string, QuicBenchConnection*> routes_;
    std::vector<QuicBenchConnection*> touched_;
    struct Batch;
    std::unique_ptr<Batch> batch_;
};

// The steady clock in nanoseconds, as the stack's timestamps count.
std::uint64_t quicBenchNow();

}  // namespace ovelund::bench
