#include "session/connection_policy.h"

#include <algorithm>
#include <utility>

#include "dns/query.h"

namespace ovelund::session {

ConnectionPolicy::ConnectionPolicy(const Limits& limits)
    : budget_(limits.budget ? limits.budget
                            : std::make_shared<ConnectionBudget>(std::min(limits.connections, ConnectionBudget::start),
                                                                 std::max<std::size_t>(limits.connections, 1))),
      loops_(std::max<std::size_t>(limits.loops, 1)),
      loop_(limits.loop),
      perConnection_(std::max<std::size_t>(limits.inFlightPerConnection, 1)),
      attempts_(limits.resends)
{
}

std::size_t ConnectionPolicy::room(const ConnectionRecord& connection, std::size_t load) const
{
    std::size_t room = load < perConnection_ ? perConnection_ - load : 0;
    if (const std::size_t limit = budget_->queriesPerConnection(); limit != 0) {
        room = std::min(room, connection.carried < limit ? limit - connection.carried : 0);
    }
    return room;
}

bool ConnectionPolicy::mayOpen(std::uint32_t group, std::size_t held, bool deep)
{
    if (group != 0) {
        if (!budget_->tryOpenForSuspects()) return false;
        ++heldForSuspects_;
        return true;
    }
    const bool first = !started_;
    started_ = true;
    return budget_->tryOpen(held - std::min(held, heldForSuspects_), loops_, loop_, deep, first);
}

void ConnectionPolicy::forget(const ConnectionRecord& connection)
{
    if (connection.group != 0) {
        --heldForSuspects_;
        budget_->closedForSuspects();
    } else {
        budget_->closed();
    }
}

std::chrono::steady_clock::time_point ConnectionPolicy::pauseAfter(const ConnectionRecord& connection, bool failed,
                                                                   std::chrono::steady_clock::time_point now)
{
    if (connection.answered > 0) {
        failuresInARow_ = 0;
        pausedUntil_ = {};
    } else if (failed && connection.group == 0) {
        ++failuresInARow_;
        const auto longest = std::chrono::milliseconds(10) * (1u << std::min(failuresInARow_ - 1, 6u));
        const auto random = dns::randomIdentifier();
        pausedUntil_ = now + longest / 2 + longest / 2 * (random ? *random : 0) / 65535;
    }
    return pausedUntil_;
}

bool ConnectionPolicy::waitedClose(const ConnectionRecord& connection, std::chrono::steady_clock::time_point now) const
{
    if (fastest_ == fastest_.zero()) return false;
    const auto quiet = now - connection.lastTraffic;
    return quiet >= quietClose && quiet >= 4 * fastest_;
}

void ConnectionPolicy::learnOnePerConnection(const ConnectionRecord& connection)
{
    // At once after the one answer: one query per connection (see the
    // class).
    if (connection.answered == 1 && budget_->learnLimit(1)) budget_->restore();
}

void ConnectionPolicy::learnFrom(std::size_t answered)
{
    if (budget_->closedAfter(answered)) budget_->restore();
}

std::vector<bool> ConnectionPolicy::ended(const ConnectionRecord& connection, Ending ending,
                                          std::span<QueryStanding* const> sent,
                                          std::span<QueryStanding* const> unsent,
                                          std::optional<std::chrono::steady_clock::time_point> now)
{
    std::vector<bool> fails(sent.size() + unsent.size(), false);
    for (std::size_t index = 0; index < unsent.size(); ++index) {
        // Nothing was sent on a connection that never opened: its queries
        // count the attempt, not a suspicion.
        if (ending == Ending::neverOpened && ++unsent[index]->failedAttempts > attempts_) {
            fails[sent.size() + index] = true;
        }
    }
    switch (ending) {
    case Ending::idle:
    case Ending::neverOpened:
        break;
    case Ending::serverDone:
    case Ending::serverClosed:
    case Ending::broken: {
        // The server's limit shows where it ends connections with nothing
        // outstanding: a query that makes it end one is always among those
        // left unanswered, so it never passes for a limit.
        if (sent.empty()) learnFrom(connection.answered);
        // Closed cleanly under queries: for quiet when it came long after
        // the last traffic, else perhaps at the server's limit.
        const bool clean = ending == Ending::serverClosed && !sent.empty();
        const bool quiet = clean && now && waitedClose(connection, *now);
        if (clean && !quiet) learnOnePerConnection(connection);
        const std::size_t limit = budget_->queriesPerConnection();
        if (ending == Ending::serverDone || sent.empty() || (limit != 0 && connection.answered >= limit)) break;
        if (quiet) {
            closedForQuiet(sent, fails, *now);
            break;
        }
        if (connection.group == 0) budget_->endedEarly();
        suspect(connection, sent, fails);
        break;
    }
    }
    forget(connection);
    return fails;
}

void ConnectionPolicy::closedForQuiet(std::span<QueryStanding* const> sent, std::vector<bool>& fails,
                                      std::chrono::steady_clock::time_point now)
{
    // The server sheds connections: one fewer, whatever this one carried.
    budget_->endedEarly();
    const auto random = dns::randomIdentifier();
    quietPauseUntil_ = std::max(quietPauseUntil_,
                                now + waitedClosePause + waitedClosePause * (random ? *random : 0) / 65535);
    for (std::size_t index = 0; index < sent.size(); ++index) {
        // Not a query's doing: suspects go back among the others, or their
        // connections of their own would keep the server short and every
        // quiet one closed.
        sent[index]->group = 0;
        if (++sent[index]->closedWaiting > mostEndingsUnder) fails[index] = true;
    }
}

void ConnectionPolicy::suspect(const ConnectionRecord& connection, std::span<QueryStanding* const> sent,
                               std::vector<bool>& fails)
{
    // Alone only if nothing was answered before it: a server that answers
    // one query per connection ends it under the next.
    if (sent.size() == 1 && connection.answered == 0) {
        fails[0] = failsAlone(*sent.front());
        return;
    }
    if (sent.size() == 1) {
        fails[0] = lostAlone(*sent.front());
        return;
    }
    const std::uint32_t groups[] = {newGroup(), newGroup()};
    for (std::size_t index = 0; index < sent.size(); ++index) {
        QueryStanding& query = *sent[index];
        query.group = groups[index < (sent.size() + 1) / 2 ? 0 : 1];
        if (++query.endedUnder > mostEndingsUnder) fails[index] = true;
    }
}

bool ConnectionPolicy::lostAlone(QueryStanding& query)
{
    query.group = newGroup();
    return ++query.endedUnder > mostEndingsUnder;
}

bool ConnectionPolicy::failsAlone(QueryStanding& query)
{
    // Alone, and a suspect before: the connection ended for its sake.
    if (++query.endedUnder > 1) {
        // What ended the connections was this query, not a limit.
        budget_->restore();
        budget_->forgetLimit();
        return true;
    }
    query.group = newGroup();
    return false;
}

}  // namespace ovelund::session
