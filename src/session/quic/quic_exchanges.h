#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "quic/quic_application.h"
#include "quic/quic_connection.h"

namespace ovelund::session {

class QuicExchanges;

// What a QUIC session hears from the exchanges of one of its connections.
class QuicExchangeListener {
public:
    virtual ~QuicExchangeListener() = default;
    // The query's reply, the DNS message as it came (identifier 0 expected),
    // or why the stream brought none (the cause alone). Once per query
    // started, unless the connection ends first or the query is cancelled.
    virtual void answered(std::uint64_t ticket, Result<std::vector<std::uint8_t>> reply) = 0;
    // More queries can be started now: the connection is ready, or the
    // peer allows more streams.
    virtual void roomAvailable(QuicExchanges& exchanges) = 0;
    // The connection has ended: the queries started on it and not answered,
    // and why (the cause with the connection's context). Called once, last.
    virtual void lost(QuicExchanges& exchanges, std::vector<std::uint64_t> unanswered, const Error& why) = 0;
};

// The DNS queries of one QUIC connection, each on a stream of its own: how
// a message goes out and its reply comes back is the protocol's (DNS over
// QUIC, DNS over HTTPS over HTTP/3). Runs the connection as its
// application; everything happens on the loop.
class QuicExchanges : public quic::QuicApplication {
public:
    explicit QuicExchanges(QuicExchangeListener& listener) : listener_(listener) {}

    // The connection the exchanges run on, set once right after it is made.
    void attach(quic::QuicConnection& connection) { connection_ = &connection; }

    // Whether queries can be started: the handshake is over.
    virtual bool ready() const = 0;

    // Starts a query (its message with identifier 0) on a new stream; false
    // when the peer allows no more streams now.
    virtual Result<bool> start(std::uint64_t ticket, std::span<const std::uint8_t> message) = 0;

    // Gives up a query: its stream is reset and nothing more is heard of it.
    virtual void cancel(std::uint64_t ticket) = 0;

    // Queries started and not yet answered.
    std::size_t outstanding() const { return streamOf_.size(); }

    // Whether any query on the connection was answered.
    bool answeredAny() const { return answeredAny_; }

protected:
    quic::QuicConnection& connection() { return *connection_; }
    void noteAnswer() { answeredAny_ = true; }

    // A query started on the stream, unsettled until reported or forgotten.
    void track(std::uint64_t ticket, std::int64_t stream) { streamOf_.emplace(ticket, stream); }
    // The stream of a query that is unsettled, which it no longer is.
    std::optional<std::int64_t> forget(std::uint64_t ticket);
    // Tells the session how a query ended, once.
    void report(std::uint64_t ticket, Result<std::vector<std::uint8_t>> outcome);
    void roomAvailable() { listener_.roomAvailable(*this); }
    // Hands the unsettled queries, oldest first, to the session with why
    // the connection ended: the last call.
    void reportLost(const Error& why);

private:
    QuicExchangeListener& listener_;
    std::unordered_map<std::uint64_t, std::int64_t> streamOf_;
    quic::QuicConnection* connection_ = nullptr;
    bool answeredAny_ = false;
};

}  // namespace ovelund::session
