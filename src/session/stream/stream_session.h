#pragma once

#include <memory>
#include <vector>

#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "session/pending_queries.h"
#include "session/session.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// Plain DNS over TCP, or DNS over TLS (RFC 7858), on connections that live
// as long as the session and carry many queries at once (RFC 7766
// pipelining): each message behind its 2-byte length, identifiers unique
// among the connection's outstanding queries, replies taken in any order.
// At most limits.connections connections, opened as the queries need them,
// each with at most limits.inFlightPerConnection queries outstanding;
// further queries wait for room. A connection the server closes, or one
// that breaks the protocol, has its unanswered queries sent again on
// another, within their time limits; a connection that ends before it
// answered anything counts against the resends of its queries, and the next
// attempt waits a little, longer after each such failure.
class StreamSession final : public Session {
public:
    // The endpoints are the server's addresses, tried in order when a
    // connection is made. `roots` is what a TLS server's certificate must
    // lead to; null for plain TCP.
    StreamSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
                  const Limits& limits, const tls::TrustedRoots* roots);
    ~StreamSession() override;

    void query(const Question& question, Done done) override;

    // A query that is under way already, with its own deadline: how UDP
    // hands over the query of a truncated reply.
    void resume(PendingQuery query);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ovelund::session
