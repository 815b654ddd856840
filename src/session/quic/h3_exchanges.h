// DNS over HTTPS over HTTP/3 on one QUIC connection: the queries' streams
// and what nghttp3 makes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/quic/h3_request.h"
#include "session/quic/h3_response.h"
#include "session/quic/quic_exchanges.h"

struct nghttp3_conn;

namespace ovelund::session {

// DNS over HTTPS on HTTP/3: each query a GET of its own stream, the message
// base64url-encoded in the path's "dns" key; the reply is the body of a
// response of status 200. HTTP/3 itself (its control and QPACK streams,
// framing, header compression) is nghttp3's, fed by the connection.
class H3Exchanges final : public QuicExchanges {
public:
    H3Exchanges(QuicExchangeListener& listener, H3Target target);
    ~H3Exchanges() override;
    H3Exchanges(const H3Exchanges&) = delete;
    H3Exchanges& operator=(const H3Exchanges&) = delete;

    bool ready() const override { return http_ != nullptr; }
    Result<bool> start(std::uint64_t ticket, std::span<const std::uint8_t> message) override;
    void cancel(std::uint64_t ticket) override;

    Status connected() override;
    void streamsAvailable() override;
    quic::OutgoingData nextToSend() override;
    Status sent(std::int64_t stream, std::size_t bytes) override;
    void sendBlocked(std::int64_t stream) override;
    void sendShut(std::int64_t stream) override;
    void streamUnblocked(std::int64_t stream) override;
    Status acknowledged(std::int64_t stream, std::uint64_t offset, std::uint64_t length) override;
    Result<std::size_t> received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin) override;
    Status streamReset(std::int64_t stream, std::uint64_t applicationError) override;
    Status streamClosed(std::int64_t stream, bool withError, std::uint64_t applicationError) override;
    void closed(const Error& why) override;
    std::string errorName(std::uint64_t code) const override;

private:
    struct Stream {
        std::uint64_t ticket = 0;
        // Read until the query is settled: answered, failed or cancelled.
        std::optional<H3Response> response;
    };

    struct Delete {
        void operator()(nghttp3_conn* connection) const;
    };

    // Opens and binds the control and QPACK streams.
    Status bindStreams();
    // Tells the session how the stream's query ended, once.
    void settle(Stream& stream, Result<std::vector<std::uint8_t>> outcome);
    Stream* unsettled(std::int64_t id);
    // A response that breaks HTTP/3's rules: the query fails, the stream goes.
    void rejectResponse(std::int64_t id, std::uint64_t code);
    // The failure of a library call: the callback's own failure when one
    // broke it.
    Error failureOf(std::ptrdiff_t code);
    // What the library calls back with, from within its read and write
    // calls.
    Status headersBegin(std::int64_t id);
    Status headerReceived(std::int64_t id, std::int32_t token, std::span<const std::uint8_t> value);
    Status headersEnded(std::int64_t id);
    Status bodyReceived(std::int64_t id, std::span<const std::uint8_t> bytes);
    Status responseEnded(std::int64_t id);

    static int record(H3Exchanges& exchanges, Status status);
    // nghttp3's callbacks (h3_callbacks.h) reach in.
    friend struct H3Callbacks;

    H3Target target_;
    std::unique_ptr<nghttp3_conn, Delete> http_;
    std::unordered_map<std::int64_t, Stream> streams_;
    std::optional<Error> callbackFailure_;
    // A failure while the connection asked what to send, which cannot be
    // returned there: the next call that can return one does.
    std::optional<Error> sendFailure_;
    bool goingAway_ = false;  // the server sent GOAWAY: no new requests
};

}  // namespace ovelund::session
