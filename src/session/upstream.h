#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dns/server_address.h"
#include "net/endpoint.h"
#include "net/loop.h"
#include "session/connection_budget.h"
#include "session/session.h"
#include "session/udp/udp_pacing.h"
#include "tls/tls_trust.h"

namespace ovelund::session {

// The resolver for one run: the lookups run on a few loops, each with a
// session of its own, and the run's connections are shared out over them.
class Upstream {
public:
    virtual ~Upstream() = default;

    // The most lookups worth having in flight: more would only wait inside
    // the sessions for room on a connection, their time running.
    virtual std::size_t maxInFlight() const { return static_cast<std::size_t>(-1); }

    // How many loops `inFlight` lookups at once are spread over.
    virtual std::size_t loopsFor(std::size_t inFlight) const = 0;

    // The session of loop `index` of `loops`. An error when the resolver
    // address cannot be used at all: every lookup then fails with it.
    virtual Result<std::unique_ptr<Session>> sessionOn(net::Loop& loop, std::size_t index, std::size_t loops,
                                                       std::size_t inFlight) = 0;
};

// The resolver that an address names ("udp://192.0.2.1:53",
// "tls://dns.example", "https://dns.example/dns-query", ...), each query
// bounded by the time limit. The address is read when the upstream is made;
// a host name is looked up once, when the first session is made, IPv4
// addresses first, bounded by the time limit.
class ResolverUpstream final : public Upstream {
public:
    ResolverUpstream(std::string_view address, std::int64_t timeout);

    std::size_t maxInFlight() const override;
    std::size_t loopsFor(std::size_t inFlight) const override;
    Result<std::unique_ptr<Session>> sessionOn(net::Loop& loop, std::size_t index, std::size_t loops,
                                               std::size_t inFlight) override;

private:
    // The server's addresses, looked up at the first call.
    const Result<std::vector<net::Endpoint>>& endpoints();

    Result<dns::ServerAddress> server_;
    std::chrono::nanoseconds timeout_;
    std::optional<Result<std::vector<net::Endpoint>>> endpoints_;
    // The connections of every loop's session, and what they learn.
    std::shared_ptr<ConnectionBudget> budget_ = std::make_shared<ConnectionBudget>();
    // The pace of every loop's UDP queries together.
    std::shared_ptr<UdpPacing> udpPacing_ = std::make_shared<UdpPacing>();
};

}  // namespace ovelund::session
