#pragma once

#include <algorithm>
#include <cstddef>

namespace ovelund::session {

// Queries (or HTTP/2 streams) outstanding at once on one connection to the
// resolver.
inline constexpr std::size_t queriesPerConnection = 100;

// The most connections a run opens to the resolver, whatever the lookups in
// flight: servers limit the connections of one client (ten per port is a
// common default), and past a few the server's threads, not the
// connections, bound the rate.
inline constexpr std::size_t maxConnections = 8;

// The connections a run with this many lookups in flight may use: one per
// queriesPerConnection of them, at least one, at most maxConnections.
constexpr std::size_t connectionsFor(std::size_t inFlight)
{
    return std::clamp<std::size_t>((inFlight + queriesPerConnection - 1) / queriesPerConnection, 1, maxConnections);
}

}  // namespace ovelund::session
