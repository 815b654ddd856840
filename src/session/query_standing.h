#pragma once

#include <cstdint>

namespace ovelund::session {

// Where a query stands with the policy of its session's connections
// (ConnectionPolicy).
struct QueryStanding {
    // 0: it may go on any healthy connection. Otherwise the suspect group
    // it must go out in, on a connection of the group's own.
    std::uint32_t group = 0;
    // Connections that ended under it, its reply outstanding.
    unsigned endedUnder = 0;
    // Connections it waited for that never opened.
    unsigned failedAttempts = 0;
    // Connections the server closed while it waited for its answer, for
    // being quiet too long, not for this query (ConnectionPolicy).
    unsigned closedWaiting = 0;
};

}  // namespace ovelund::session
