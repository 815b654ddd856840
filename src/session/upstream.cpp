#include "session/upstream.h"

#include <algorithm>
#include <thread>

#include "base/fair_share.h"
#include "dns/stamp.h"
#include "net/deadline.h"
#include "net/host_lookup.h"
#include "session/connection_budget.h"
#include "session/connection_plan.h"
#include "session/dnscrypt/dnscrypt_session.h"
#include "session/failing_session.h"
#include "session/https/https_session.h"
#include "session/quic/quic_session.h"
#include "session/quic/quic_transport.h"
#include "session/stream/stream_session.h"
#include "session/udp/udp_session.h"

namespace ovelund::session {
namespace {

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

bool overStreams(dns::Scheme scheme)
{
    return scheme == dns::Scheme::tcp || scheme == dns::Scheme::tls || scheme == dns::Scheme::https ||
           scheme == dns::Scheme::h3 || scheme == dns::Scheme::quic;
}

// Transports whose servers cap the streams of a connection (a hundred is
// the common setting), unlike a DNS stream over TCP.
bool streamsCapped(dns::Scheme scheme)
{
    return scheme == dns::Scheme::https || scheme == dns::Scheme::h3 || scheme == dns::Scheme::quic;
}

bool overTls(dns::Scheme scheme) { return scheme != dns::Scheme::udp && scheme != dns::Scheme::tcp && scheme != dns::Scheme::sdns; }

// The server that an address names; a DNS stamp names it on its own
// transport's scheme.
Result<dns::ServerAddress> readServer(std::string_view address)
{
    auto server = dns::parseServerAddress(address);
    if (!server || server->scheme != dns::Scheme::sdns) return server;
    auto stamp = dns::decodeStamp(server->host);
    if (!stamp) return std::unexpected(stamp.error());
    if (stamp->protocol != dns::StampProtocol::dnscrypt) return dns::stampServer(*stamp);
    // A DNSCrypt stamp stays a stamp, its payload the host: the session reads
    // the provider from it again. It is reached at its address.
    server->connectTo = stamp->ip;
    server->port = stamp->port;
    return server;
}

// The provider that a DNSCrypt stamp names; the payload was read before.
DnscryptProvider dnscryptProvider(const dns::ServerAddress& server)
{
    const auto stamp = dns::decodeStamp(server.host);
    DnscryptProvider provider;
    std::ranges::copy(stamp->publicKey, provider.publicKey.begin());
    provider.name = stamp->providerName;
    return provider;
}

}  // namespace

ResolverUpstream::ResolverUpstream(std::string_view address, std::int64_t timeout)
    : server_(readServer(address)), timeout_(timeout)
{
}

std::size_t ResolverUpstream::maxInFlight() const
{
    if (server_ && streamsCapped(server_->scheme)) return ConnectionBudget::bound * queriesPerConnection;
    return Upstream::maxInFlight();
}

std::size_t ResolverUpstream::loopsFor(std::size_t inFlight) const
{
    if (!server_) return 1;
    // A loop without a connection of its own could not borrow one: as many
    // loops as the connections a run starts with (the work per query, TLS
    // and HTTP above all, bounds one loop well before the server), more
    // only as the connections grow.
    if (overStreams(server_->scheme)) {
        return std::min(cores(), std::max(connectionsFor(inFlight), ConnectionBudget::start));
    }
    // A plain UDP query costs a loop little: with four or more out, a
    // wake-up finds several replies. Past 8 loops each wake-up finds fewer
    // and the rate falls (against the bench server at -p300, 15 loops were
    // a tenth slower than 8, for more CPU).
    constexpr std::size_t mostUdpLoops = 8;
    if (server_->scheme == dns::Scheme::udp) {
        return std::clamp<std::size_t>(inFlight / 4, 1, std::min(cores(), mostUdpLoops));
    }
    return std::clamp<std::size_t>(inFlight, 1, cores());
}

const Result<std::vector<net::Endpoint>>& ResolverUpstream::endpoints()
{
    if (endpoints_) return *endpoints_;
    const dns::ServerAddress& server = *server_;
    if (const auto& ip = server.connectTo ? server.connectTo : server.literal) {
        endpoints_ = std::vector<net::Endpoint>{net::Endpoint{*ip, server.port}};
        return *endpoints_;
    }
    auto addresses = net::lookupHost(server.host, net::Deadline::after(timeout_.count()));
    if (!addresses) {
        endpoints_ = std::unexpected(addresses.error());
        return *endpoints_;
    }
    std::vector<net::Endpoint> found;
    found.reserve(addresses->size());
    for (const IpAddress& address : *addresses) found.push_back(net::Endpoint{address, server.port});
    endpoints_ = std::move(found);
    return *endpoints_;
}

Result<std::unique_ptr<Session>> ResolverUpstream::sessionOn(net::Loop& loop, std::size_t index, std::size_t loops,
                                                             std::size_t inFlight)
{
    if (!server_) return std::unexpected(server_.error());
    const dns::ServerAddress& server = *server_;
    const tls::TrustedRoots* roots = nullptr;
    if (overTls(server.scheme)) {
        auto loaded = tls::trustedRoots();
        if (!loaded) return std::unexpected(loaded.error());
        roots = *loaded;
    }

    // With a time limit of zero or below every query fails at once, as its
    // transport reports it: no host lookup first.
    std::vector<net::Endpoint> addresses;
    if (server.literal || server.connectTo || timeout_ > std::chrono::nanoseconds::zero()) {
        const auto& found = endpoints();
        if (!found) return std::make_unique<FailingSession>(loop, found.error());
        addresses = *found;
    }

    Limits limits;
    limits.timeout = timeout_;
    limits.budget = budget_;
    limits.loop = index;
    limits.loops = loops;
    limits.connections = ConnectionBudget::bound;
    // Past the last connection allowed, the connections carry more each
    // rather than keep lookups waiting for room: the loop's share of the
    // lookups over the fewest connections it may be held to.
    const std::size_t share = fairShare(inFlight, loops, index);
    const std::size_t fewest = std::max<std::size_t>(1, ConnectionBudget::start / loops);
    limits.inFlightPerConnection = streamsCapped(server.scheme)
                                       ? queriesPerConnection
                                       : std::max(queriesPerConnection, (share + fewest - 1) / fewest);
    switch (server.scheme) {
    case dns::Scheme::udp:
        return std::make_unique<UdpSession>(loop, server, std::move(addresses), limits, udpPacing_);
    case dns::Scheme::tcp:
    case dns::Scheme::tls:
        return std::make_unique<StreamSession>(loop, server, std::move(addresses), limits, roots);
    case dns::Scheme::https:
        return std::make_unique<HttpsSession>(loop, server, std::move(addresses), limits, *roots);
    case dns::Scheme::h3:
    case dns::Scheme::quic:
        return std::make_unique<QuicSession>(loop, server, std::move(addresses), limits, *roots, quicTransportFor(server));
    case dns::Scheme::sdns: {
        auto keys = DnscryptKeyPair::generate();
        if (!keys) return std::unexpected(keys.error());
        return std::make_unique<DnscryptSession>(loop, dnscryptProvider(server), std::move(addresses), limits,
                                                 std::move(*keys));
    }
    default:
        std::unreachable();
    }
}

}  // namespace ovelund::session
