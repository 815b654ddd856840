// The DNS side of a stream connection: the queries that join it, framed on
// the way out, outstanding until their replies are taken or they expire.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "session/connection_policy.h"
#include "session/frame_reader.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "session/stream/stream_link.h"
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
// the protocol ends the connection; so does the server closing it. The
// bytes go over a StreamLink.
class StreamConnection final : private StreamLink::Listener {
public:
    // Told what the session must act on. Only roomFreed may end the
    // connection that makes it, with retire(), and only as its last step.
    class Owner {
    public:
        // A query left: room for another. `answeredAfter`: it left with its
        // reply, this long after it went out; nothing when for its time.
        virtual void roomFreed(StreamConnection& connection, std::optional<Clock::duration> answeredAfter) = 0;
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
    bool usable() const { return link_.phase() != StreamLink::Phase::closed; }
    // Queries on it: outstanding, or waiting for it to open.
    std::size_t load() const { return starting_.size() + outstanding_.size(); }
    const ConnectionRecord& record() const { return record_; }
    // Closes it with nothing outstanding: it carried all it may.
    void retire();
    // Whether the connection is made (over TLS: the TCP connection).
    bool connected() const { return link_.connected(); }

private:
    void connectionMade() override;
    void opened() override;
    void readable() override;
    void failed(Error why) override;

    void onTimer();
    void expireStarting(Clock::time_point now);
    void expireOutstanding(Clock::time_point now);

    // Queues the query for the link under an identifier of its own.
    void send(PendingQuery query);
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

    void armBy(Clock::time_point when);
    void rearm();

    const StreamSettings& settings_;
    Owner& owner_;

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

    FrameReader replies_;
    net::Loop::TimerId timer_;
    // Last, so that it goes first: the connection before its queries.
    StreamLink link_;
};

}  // namespace ovelund::session
