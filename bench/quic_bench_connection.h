#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/error.h"
#include "quic_bench_application.h"
#include "quic_bench_tls.h"

namespace ovelund::bench {

class QuicBenchConnection;

// The bidirectional streams a client may have open at once: many queries on
// one connection, never held back by the server.
inline constexpr std::uint64_t quicBenchClientStreams = 1024;

// What a connection needs of the socket it is served on: its packets sent
// to the client, its connection IDs routed to it.
class QuicBenchHost {
public:
    virtual ~QuicBenchHost() = default;
    virtual void send(const ngtcp2_addr& peer, std::span<const std::uint8_t> packet) = 0;
    virtual void route(std::span<const std::uint8_t> id, QuicBenchConnection& connection) = 0;
    virtual void unroute(std::span<const std::uint8_t> id) = 0;
};

// What a new connection answers and with which certificate.
struct QuicBenchService {
    std::string alpn;
    std::uint64_t clientUniStreams = 0;  // HTTP/3's control and QPACK streams; none for DNS over QUIC
    const QuicBenchTls* tls = nullptr;
    std::function<std::unique_ptr<QuicBenchApplication>(QuicBenchConnection&)> application;
};

// One server connection of the QUIC bench server, from the client's first
// Initial packet on: its packets read and written as its host's socket says,
// its timer handled when due. Once done() it sends nothing more and its
// owner destroys it, which unroutes its connection IDs.
class QuicBenchConnection {
public:
    // For a first Initial packet `header` (ngtcp2_accept's) from `peer` to
    // `local`.
    static Result<std::unique_ptr<QuicBenchConnection>> accept(const ngtcp2_pkt_hd& header, const ngtcp2_addr& local,
                                                               const ngtcp2_addr& peer, QuicBenchHost& host,
                                                               const QuicBenchService& service, std::uint64_t now);
    ~QuicBenchConnection();
    QuicBenchConnection(const QuicBenchConnection&) = delete;
    QuicBenchConnection& operator=(const QuicBenchConnection&) = delete;

    void read(std::span<const std::uint8_t> datagram, std::uint64_t now);
    void write(std::uint64_t now);
    // When the stack's timer is due, as `now` counts; UINT64_MAX for never.
    std::uint64_t expiry() const;
    void expire(std::uint64_t now);
    bool done() const { return done_; }

    // For the application.
    Result<std::int64_t> openUniStream();
    void consume(std::int64_t stream, std::size_t bytes);
    void shutdownStream(std::int64_t stream, std::uint64_t code);

private:
    QuicBenchConnection(QuicBenchHost& host, const ngtcp2_addr& local, const ngtcp2_addr& peer);

    // Ends the connection for a library error: the client is told unless the
    // error says it knows already.
    void endFor(int libraryError, std::uint64_t now);
    void addId(std::span<const std::uint8_t> id);
    void removeId(std::span<const std::uint8_t> id);
    // A failure in a callback, kept for the close it causes.
    int record(Status status);

    static ngtcp2_conn* connectionOf(ngtcp2_crypto_conn_ref* reference);
    friend struct QuicBenchCallbacks;

    struct Delete {
        void operator()(ngtcp2_conn* connection) const { ngtcp2_conn_del(connection); }
    };

    QuicBenchHost& host_;
    ngtcp2_path_storage path_{};
    ngtcp2_crypto_conn_ref reference_{};
    TlsSession tls_;
    std::unique_ptr<ngtcp2_conn, Delete> connection_;
    std::unique_ptr<QuicBenchApplication> application_;
    std::vector<std::string> ids_;  // routed to this connection
    std::vector<std::uint8_t> packet_;
    std::optional<Error> callbackFailure_;
    bool done_ = false;
};

}  // namespace ovelund::bench
