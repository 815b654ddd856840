#pragma once

#include <memory>
#include <vector>

#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "session/session.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// DNS over HTTPS (RFC 8484) through libcurl multi handles driven by the
// loop, each holding one connection, so that the ConnectionPolicy places
// the requests as it places queries on TCP connections: HTTP/2 streams
// multiplexed, at most limits.inFlightPerConnection on a connection, or
// HTTP/1.1 connections kept alive and reused, one request at a time on
// each, as the server picks by ALPN. Queries beyond that wait in the order
// they came.
// Each query is one GET with identifier 0 in the "dns" key of the query
// string, on an easy handle of its own; only status 200 with a reply of
// identifier 0 is an answer. The server's certificate must chain to one of
// the roots and name the host; it is checked before every request goes. The
// requests of a connection that went away under them are suspects; one that
// lost its stream alone goes again alone. Each query is bounded by limits.timeout from query()
// on, the wait for room included. Errors are the reason alone ("HTTP status
// 404", "timed out", "certificate verification failed: ...").
class HttpsSession final : public Session {
public:
    // The endpoints are the host's addresses, looked up once for the run;
    // ignored for an IP literal.
    HttpsSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
                 const Limits& limits, const tls::TrustedRoots& roots);
    ~HttpsSession() override;

    void query(const Question& question, Done done) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ovelund::session
