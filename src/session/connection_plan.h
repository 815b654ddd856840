#pragma once

#include <algorithm>
#include <cstddef>

#include "session/connection_budget.h"

namespace ovelund::session {

// Queries (or HTTP/2 streams) outstanding at once on one connection to the
// resolver.
inline constexpr std::size_t queriesPerConnection = 100;

// The connections a run with this many lookups in flight may use: one per
// queriesPerConnection of them, at least one, at most the run's bound.
constexpr std::size_t connectionsFor(std::size_t inFlight)
{
    return std::clamp<std::size_t>((inFlight + queriesPerConnection - 1) / queriesPerConnection, 1,
                                   ConnectionBudget::bound);
}

}  // namespace ovelund::session
