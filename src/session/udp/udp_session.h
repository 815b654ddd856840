#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/secure_random.h"
#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "session/stream/stream_session.h"
#include "session/udp/udp_pacing.h"
#include "session/udp/udp_resends.h"
#include "session/udp/udp_socket_pool.h"

namespace ovelund::session {

// Plain DNS over UDP: every query with a fresh random identifier from a
// socket of the pool picked at random (UdpSocketPool), all waited on by the
// loop. A reply is taken only from the server's address and port, on the
// socket its query went from, with its identifier and its question. A
// query without a reply is sent again from the same socket with the same
// identifier, and a reply to any copy is taken; the queries out at once
// follow the run's pace (UdpPacing), the others wait their turn within
// their time limit. Datagrams from another source, to another socket, with
// another identifier, or that are no response are waited past. A reply
// that is truncated, or that asks another question, has its query handed
// to the loop's TCP session with the time that is left, without holding up
// the other queries.
class UdpSession final : public Session {
public:
    // The sockets of the run's sessions together have this many ports.
    static constexpr std::size_t portsPerRun = 1024;

    // The endpoints are the server's addresses; a socket is connected to
    // the first one it can be. The pacing is the run's, shared with the
    // sessions of the other loops.
    UdpSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
               const Limits& limits, std::shared_ptr<UdpPacing> pacing);
    ~UdpSession() override;

    void query(const Question& question, Done done) override;

private:
    // An exchange is known by its slot and identifier together (keyOf).
    struct Exchange {
        std::uint64_t sequence;  // tells this exchange from a later one with the same key
        PendingQuery query;
        UdpCopies copies;
    };
    // Whom a wake is for.
    struct WakeKey {
        std::uint32_t exchange;  // waitingQueue: the deadline of the queries waiting their turn
        std::uint64_t sequence;
    };
    static constexpr std::uint32_t waitingQueue = static_cast<std::uint32_t>(-1);

    void start(PendingQuery query);
    // Whether this loop may send another query, by the run's pacing.
    bool roomFor() const;
    void admitWaiting();
    // A slot and identifier that no exchange of this session holds.
    Result<std::uint32_t> drawKey();
    // Sends the query (again); a full socket buffer drops the copy, as the
    // network might, and the next goes at its time.
    Status send(std::uint32_t key, const Exchange& exchange);
    void readReplies(std::uint32_t slot);
    void take(std::uint32_t slot, std::span<const std::uint8_t> datagram);
    // Ends the exchange; `done` may start new queries.
    PendingQuery finish(std::uint32_t key);
    void fail(std::uint32_t key, Error error);
    // Ends every exchange on the slot's socket, which goes.
    void failSocket(std::uint32_t slot, const Error& error);
    void wakeUp(const WakeKey& key, Clock::time_point now);
    void exchangeDue(std::uint32_t key, Clock::time_point now);
    void expireWaiting(Clock::time_point now);
    Error timedOut(const net::Endpoint& server) const;
    StreamSession& tcp();

    net::Loop& loop_;
    dns::ServerAddress server_;
    std::vector<net::Endpoint> endpoints_;
    Limits limits_;
    std::shared_ptr<UdpPacing> pacing_;
    UdpSocketPool pool_;
    std::unordered_map<std::uint32_t, Exchange> exchanges_;
    std::uint64_t sequence_ = 0;
    SecureRandomBytes random_;
    // Same time limit for all, so the earliest deadline is at the front.
    std::deque<PendingQuery> waiting_;
    UdpWakes<WakeKey> wakes_;
    // Slices for a batch of datagrams, made at the first read.
    std::unique_ptr<std::uint8_t[]> batch_;
    std::unique_ptr<StreamSession> tcp_;  // made at the first truncated reply
    // Cleared when the session goes: what the loop runs later for it checks.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovelund::session
