#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "dnscrypt_bench_server_zone.h"
#include "quic_bench_application.h"
#include "quic_bench_connection.h"

namespace ovelund::bench {

// DNS over QUIC on one connection: each bidirectional stream of the client
// carries one query with its 2-byte length; the reply goes back on the same
// stream with its length, and the stream ends. A stream that ends before
// its query is whole, or whose query the zone does not answer, is reset.
class QuicBenchDoq final : public QuicBenchApplication {
public:
    QuicBenchDoq(QuicBenchConnection& connection, const BenchZone& zone) : connection_(connection), zone_(zone) {}

    Status connected() override { return {}; }
    quic::OutgoingData nextToSend() override;
    Status sent(std::int64_t stream, std::size_t bytes) override;
    void sendBlocked(std::int64_t stream) override;
    void sendShut(std::int64_t stream) override;
    void streamUnblocked(std::int64_t stream) override;
    Status acknowledged(std::int64_t, std::uint64_t) override { return {}; }
    Result<std::size_t> received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin) override;
    Status streamReset(std::int64_t stream) override;
    Status streamClosed(std::int64_t stream, std::uint64_t) override;

private:
    struct Stream {
        std::vector<std::uint8_t> query;  // with its length, as it came
        std::vector<std::uint8_t> reply;  // with its length, once answered
        std::size_t sent = 0;
        bool ready = false;  // in the queue of what is to send
    };

    void answer(std::int64_t id, Stream& stream);

    QuicBenchConnection& connection_;
    const BenchZone& zone_;
    std::unordered_map<std::int64_t, Stream> streams_;
    std::deque<std::int64_t> ready_;  // streams with reply bytes unsent, in order
};

}  // namespace ovelund::bench
