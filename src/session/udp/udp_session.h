#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "net/socket.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "session/stream/stream_session.h"
#include "session/udp/udp_pacing.h"
#include "session/udp/udp_resends.h"

namespace ovelund::session {

// Plain DNS over UDP: every query from a socket of its own (a fresh source
// port) with a fresh random identifier, all waited on by the loop. A query
// without a reply is sent again from the same socket with the same
// identifier, and a reply to any copy is taken; the queries out at once
// follow the server's pace (UdpPacing), the others wait their turn within
// their time limit. Datagrams from another source, with another identifier,
// or that are no response are waited past. A reply that is truncated, or
// that asks another question, has its query handed to the loop's TCP
// session with the time that is left, without holding up the other queries.
class UdpSession final : public Session {
public:
    // The endpoints are the server's addresses; a query goes to the first
    // one a socket can be connected to. The pacing is the run's, shared with
    // the sessions of the other loops.
    UdpSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
               const Limits& limits, std::shared_ptr<UdpPacing> pacing);
    ~UdpSession() override;

    void query(const Question& question, Done done) override;

private:
    struct Exchange {
        net::Socket socket;
        std::uint16_t identifier;
        std::uint64_t sequence;  // tells this exchange from a later one on the same descriptor
        PendingQuery query;
        UdpCopies copies;
    };
    // Whom a wake is for.
    struct WakeKey {
        int fd;  // -1: the deadline of the queries waiting their turn
        std::uint64_t sequence;
    };

    void start(PendingQuery query);
    // Whether this loop may send another query, by the run's pacing.
    bool roomFor() const;
    void admitWaiting();
    Result<net::Socket> connect();
    // Sends the query (again); a full socket buffer waits for room.
    Status send(int fd);
    void readReplies(int fd);
    // Ends the exchange: the loop forgets its socket first, since `done` may
    // start new queries.
    PendingQuery finish(int fd);
    void fail(int fd, Error error);
    void wakeUp(const WakeKey& key, Clock::time_point now);
    void exchangeDue(int fd, Clock::time_point now);
    void expireWaiting(Clock::time_point now);
    Error timedOut(const net::Endpoint& server) const;
    StreamSession& tcp();

    net::Loop& loop_;
    dns::ServerAddress server_;
    std::vector<net::Endpoint> endpoints_;
    Limits limits_;
    std::shared_ptr<UdpPacing> pacing_;
    // By descriptor, which every loop of the process numbers from the same
    // range: a pointer each keeps the loops' tables small.
    std::vector<std::unique_ptr<Exchange>> exchanges_;
    std::size_t out_ = 0;
    std::uint64_t sequence_ = 0;
    // Same time limit for all, so the earliest deadline is at the front.
    std::deque<PendingQuery> waiting_;
    UdpWakes<WakeKey> wakes_;
    std::unique_ptr<StreamSession> tcp_;  // made at the first truncated reply
    // Cleared when the session goes: what the loop runs later for it checks.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovelund::session
