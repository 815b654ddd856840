#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "dns/message.h"
#include "dns/server_address.h"
#include "dns/wire.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "net/socket.h"
#include "session/connection_policy.h"
#include "session/frame_reader.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "tls/tls_stream.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// A connection with nothing outstanding for this long is closed.
inline constexpr std::chrono::seconds idleConnectionLimit{10};

// A query of a stream session on its way: waiting for room, for its
// connection to be made, or out on one.
struct StreamQuery {
    PendingQuery query;
    // Whether query.deadline holds for the rest of the query's life, as it
    // does over TCP. Over TLS a query waiting for its connection to be made
    // is bounded by the time limit from when it joined the attempt; once the
    // connection is made, the handshake and the exchange by the session
    // limit from then, for good.
    bool deadlineFixed = true;
};

// What the connections of one session share.
struct StreamSettings {
    net::Loop& loop;
    dns::ServerAddress server;
    std::vector<net::Endpoint> endpoints;
    Limits limits;
    const tls::TrustedRoots* roots;  // null for plain TCP
};

// How a connection ended.
struct StreamEnding {
    Ending kind;
    // Its queries that had no reply, earliest deadline first: those sent,
    // and those that waited for it to open.
    std::vector<StreamQuery> sent;
    std::vector<StreamQuery> unsent;
    // Why; nothing when it closed with nothing outstanding.
    std::optional<Error> error;
    ConnectionRecord record;
};

// One TCP connection to the server, or a TLS session over one, carrying many
// queries at once: each joins while the connection is made or once it is,
// goes out behind its 2-byte length with an identifier unique among the
// connection's outstanding queries (frames that join together go out in one
// write), and its reply is taken in whatever order replies come. Endpoints
// are tried in order until one takes the connection. A reply that breaks
// the protocol ends the connection; so does the server closing it.
class StreamConnection {
public:
    // Told what the session must act on. Neither call may end the
    // connection that makes it.
    class Owner {
    public:
        // A query left: room for another.
        virtual void roomFreed(StreamConnection& connection) = 0;
        // The connection is over and watches and times nothing any more; it
        // may be destroyed once the call that ended it has returned.
        virtual void ended(StreamConnection& connection, StreamEnding ending) = 0;

    protected:
        ~Owner() = default;
    };

    // Starts connecting from the loop, soon: a failure is never told
    // within the call that made the connection. `group` is the suspect
    // group it carries, 0 for none.
    StreamConnection(const StreamSettings& settings, Owner& owner, std::uint32_t group);
    ~StreamConnection();
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    // Takes a query; it goes out once the connection is made.
    void join(StreamQuery query);

    // Whether it may take queries at all: it has not ended.
    bool usable() const { return phase_ != Phase::ended; }
    // Queries on it: outstanding, or waiting for it to open.
    std::size_t load() const { return starting_.size() + outstanding_.size(); }
    const ConnectionRecord& record() const { return record_; }
    // Closes it with nothing outstanding: it carried all it may.
    void retire();
    // Whether the connection is made (over TLS: the TCP connection).
    bool connected() const { return phase_ == Phase::handshaking || phase_ == Phase::open; }

private:
    enum class Phase { connecting, handshaking, open, ended };

    void connectNext();
    void finishConnecting();
    void continueHandshake();
    void openForQueries();
    void onReady(net::Ready ready);
    void onTimer();
    void expireStarting(Clock::time_point now);
    void expireOutstanding(Clock::time_point now);

    // Puts the query on the wire's queue under an identifier of its own.
    void send(PendingQuery query);
    void scheduleFlush();
    void flush();
    void readReplies();
    // False once the connection has ended.
    bool takeReplies();
    bool takeReply(std::span<const std::uint8_t> frame);
    // A reply that breaks the protocol: the connection ends; the one query
    // outstanding, if it is the only one, fails with the error, as the
    // reply must be its own.
    bool fault(Error error);
    Error mismatch(Mismatch kind, std::uint16_t identifier) const;
    void endOfStream();
    void end(Ending kind, std::optional<Error> error);

    void watchFor(net::Ready interest);
    void updateInterest();
    void armBy(Clock::time_point when);
    void rearm();
    std::string context(std::string_view operation) const;
    // The endpoint being connected to, in error texts.
    std::string attempted() const;

    const StreamSettings& settings_;
    Owner& owner_;
    // Cleared when the connection ends: what the loop runs later for it
    // checks first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Phase phase_ = Phase::connecting;

    std::size_t endpoint_ = 0;  // the one being tried
    std::optional<Error> firstFailure_;
    std::optional<net::Socket> socket_;
    std::unique_ptr<tls::TlsStream> tls_;
    std::string peer_;  // "tcp 192.0.2.1:53", "tls 192.0.2.1:853", once connected
    std::optional<net::Ready> interest_;

    // Joined before the connection was open, in the order they came.
    std::vector<StreamQuery> starting_;
    PendingQueries outstanding_;
    // The identifiers of the outstanding queries XOR-ed together: the one
    // query's own while it is alone, as long as none has expired.
    std::uint16_t identifiersXor_ = 0;
    // Once a query has expired here, a reply that matches nothing may be its
    // late reply, and is passed over.
    bool anyExpired_ = false;
    ConnectionRecord record_;
    Clock::time_point idleSince_{};

    dns::Bytes unsent_;
    std::size_t sentUpTo_ = 0;
    bool flushScheduled_ = false;
    // What the socket must be ready for before writing or reading goes on.
    std::optional<net::Ready> writeWaitsFor_;
    net::Ready readWaitsFor_ = net::Ready::read;
    FrameReader replies_;

    net::Loop::TimerId timer_;
};

}  // namespace ovelund::session
