#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "quic/quic_connection.h"
#include "session/connection_policy.h"
#include "session/quic/quic_exchanges.h"
#include "session/session.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// What makes a QUIC session one of DNS over QUIC or of HTTP/3.
struct QuicTransport {
    quic::QuicSettings settings;
    std::function<std::unique_ptr<QuicExchanges>(QuicExchangeListener&)> makeExchanges;
};

// The queries of one loop over QUIC: a few connections for the run, each
// query on a stream of its own. Queries wait in order for a connection with
// room (the peer's stream limit included); the connections follow the
// ConnectionPolicy: a connection that ends under its queries makes them
// suspects, sent again within their time limits until the one that ends
// connections is found. A query carries identifier 0, and its reply must
// too.
class QuicSession final : public Session, private QuicExchangeListener {
public:
    QuicSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> addresses,
                const Limits& limits, const tls::TrustedRoots& roots, QuicTransport transport);
    ~QuicSession() override;

    void query(const Question& question, Done done) override;

private:
    struct Link {
        std::unique_ptr<QuicExchanges> exchanges;
        std::unique_ptr<quic::QuicConnection> connection;  // goes first: it runs the exchanges
        bool blocked = false;  // out of streams until the peer allows more
        ConnectionRecord record;
    };
    struct Query {
        std::vector<std::uint8_t> message;
        Done done;
        net::Loop::TimerId timer;
        QuicExchanges* on = nullptr;  // where it was started
        QueryStanding standing;
    };

    void answered(std::uint64_t ticket, Result<std::vector<std::uint8_t>> reply) override;
    void roomAvailable(QuicExchanges& exchanges) override;
    void lost(QuicExchanges& exchanges, std::vector<std::uint64_t> unanswered, const Error& why) override;

    void schedulePump();
    // Starts waiting queries on connections with room, opening connections
    // as the waiting queries need them.
    void pump();
    // Starts the queries of one queue while they find room; false when the
    // first that finds none must hold up the rest.
    void pumpQueue(std::deque<std::uint64_t>& queue, bool inOrder);
    // The least loaded ready connection the query fits, or null; `starting`
    // tells whether one that is still shaking hands would fit it.
    Link* linkFor(const QueryStanding& standing, bool& starting);
    bool openLink(std::uint32_t group);
    Link* linkOf(const QuicExchanges& exchanges);
    void noteAnswer(Link& link, std::uint64_t ticket);
    // After a connection that answered nothing, the next waits a little
    // longer each time (a server shedding load, or one that is going away).

    // A connection that never became ready: the next address is tried; once
    // every address failed, the waiting queries fail with the cause.
    void attemptFailed(const Error& why);
    void expire(std::uint64_t ticket);
    void finish(std::uint64_t ticket, Result<dns::Message> outcome);
    void retire(std::vector<std::unique_ptr<Link>>::iterator link);

    net::Loop& loop_;
    dns::ServerAddress server_;
    std::vector<net::Endpoint> addresses_;
    Limits limits_;
    const tls::TrustedRoots& roots_;
    QuicTransport transport_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<std::unique_ptr<Link>> retired_;  // ended, destroyed from the loop
    ConnectionPolicy policy_;
    std::unordered_map<std::uint64_t, Query> queries_;
    // Healthy queries in their order, and suspects, each for a connection
    // of its group's.
    std::deque<std::uint64_t> waiting_;
    std::deque<std::uint64_t> suspects_;
    std::uint64_t nextTicket_ = 1;
    std::size_t address_ = 0;
    std::size_t failedAttempts_ = 0;  // in a row, since a connection was last ready
    net::Loop::TimerId reconnectTimer_;
    // While suspects wait for a connection of their own: a slot that
    // another loop frees says nothing here.
    net::Loop::TimerId suspectTimer_;
    bool pumpScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ovelund::session
