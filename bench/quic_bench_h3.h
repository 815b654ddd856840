#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nghttp3/nghttp3.h>

#include "dnscrypt_bench_server_zone.h"
#include "quic_bench_application.h"
#include "quic_bench_connection.h"

namespace ovelund::bench {

// DNS over HTTPS over HTTP/3 on one connection, on nghttp3's server side:
// a POST or GET of /dns-query answered with status 200 and the zone's reply
// as application/dns-message; any other request gets 400 or 404, empty.
class QuicBenchH3 final : public QuicBenchApplication {
public:
    QuicBenchH3(QuicBenchConnection& connection, const BenchZone& zone);
    ~QuicBenchH3() override;

    Status connected() override;
    void clientStreamsAllowed(std::uint64_t most) override;
    quic::OutgoingData nextToSend() override;
    Status sent(std::int64_t stream, std::size_t bytes) override;
    void sendBlocked(std::int64_t stream) override;
    void sendShut(std::int64_t stream) override;
    void streamUnblocked(std::int64_t stream) override;
    Status acknowledged(std::int64_t stream, std::uint64_t length) override;
    Result<std::size_t> received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin) override;
    Status streamReset(std::int64_t stream) override;
    Status streamClosed(std::int64_t stream, std::uint64_t applicationError) override;

private:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::uint8_t> body;
        std::vector<std::uint8_t> reply;
        std::string length;  // of the reply, as its header field says it
        bool given = false;  // the reply went to the library
    };

    // nghttp3 set up on the connection with its control and QPACK streams,
    // once.
    Status setUp();
    Status respond(std::int64_t stream);
    Error failureOf(std::int64_t code);

    friend struct QuicBenchH3Callbacks;
    struct Delete {
        void operator()(nghttp3_conn* connection) const { nghttp3_conn_del(connection); }
    };

    QuicBenchConnection& connection_;
    const BenchZone& zone_;
    std::unique_ptr<nghttp3_conn, Delete> http_;
    std::uint64_t clientStreams_ = quicBenchClientStreams;
    std::unordered_map<std::int64_t, Request> requests_;
    std::optional<Error> failure_;  // of a callback or of nextToSend()
};

}  // namespace ovelund::bench
