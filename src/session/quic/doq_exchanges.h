#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "session/quic/quic_exchanges.h"

namespace ovelund::session {

// DNS over QUIC: each query on a bidirectional stream of its own, the
// message behind a two-byte length, the stream's send side closed after
// it; the reply read the same way from the same stream.
class DoqExchanges final : public QuicExchanges {
public:
    using QuicExchanges::QuicExchanges;

    bool ready() const override { return connected_; }
    Result<bool> start(std::uint64_t ticket, std::span<const std::uint8_t> message) override;
    void cancel(std::uint64_t ticket) override;

    Status connected() override;
    void streamsAvailable() override;
    quic::OutgoingData nextToSend() override;
    Status sent(std::int64_t stream, std::size_t bytes) override;
    void sendBlocked(std::int64_t stream) override;
    void sendShut(std::int64_t stream) override;
    void streamUnblocked(std::int64_t stream) override;
    Status acknowledged(std::int64_t, std::uint64_t, std::uint64_t) override { return {}; }
    Result<std::size_t> received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin) override;
    Status streamReset(std::int64_t stream, std::uint64_t applicationError) override;
    Status streamClosed(std::int64_t stream, bool withError, std::uint64_t applicationError) override;
    void closed(const Error& why) override;
    std::string errorName(std::uint64_t code) const override;

private:
    struct Stream {
        std::uint64_t ticket = 0;
        // Kept until the stream closes: the stack may send it again.
        std::vector<std::uint8_t> query;
        std::size_t sent = 0;
        bool blocked = false;
        std::vector<std::uint8_t> reply;
        bool settled = false;  // answered, failed or cancelled
    };

    // Tells the session how the stream's query ended, once.
    void settle(Stream& stream, Result<std::vector<std::uint8_t>> outcome);
    // The reply once its length prefix and that many bytes are in.
    std::optional<std::vector<std::uint8_t>> completeReply(const Stream& stream) const;

    std::unordered_map<std::int64_t, Stream> streams_;
    std::deque<std::int64_t> toSend_;
    bool connected_ = false;
};

}  // namespace ovelund::session
