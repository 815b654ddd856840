#include "session/connection_policy.h"

#include <algorithm>
#include <utility>

namespace ovelund::session {

ConnectionPolicy::ConnectionPolicy(std::shared_ptr<ConnectionBudget> budget, std::size_t connections,
                                   std::size_t perConnection, unsigned attempts)
    : budget_(budget ? std::move(budget)
                     : std::make_shared<ConnectionBudget>(std::min(connections, ConnectionBudget::start),
                                                          std::max<std::size_t>(connections, 1))),
      perConnection_(std::max<std::size_t>(perConnection, 1)),
      attempts_(attempts)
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
    return budget_->tryOpen(held == 0, group != 0, deep);
}

std::vector<bool> ConnectionPolicy::ended(const ConnectionRecord& connection, Ending ending,
                                          std::span<QueryStanding* const> sent,
                                          std::span<QueryStanding* const> unsent)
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
        if (budget_->closedAfter(connection.answered)) budget_->restore();
        break;
    case Ending::serverClosed:
    case Ending::broken: {
        // A server that limits its queries per connection may close or
        // reset it with queries still unread; the small groups of suspects
        // end after the same few answers by chance.
        if ((ending != Ending::broken || connection.group == 0) && budget_->closedAfter(connection.answered)) {
            budget_->restore();
        }
        const std::size_t limit = budget_->queriesPerConnection();
        if (sent.empty() || (limit != 0 && connection.answered >= limit)) break;
        if (connection.group == 0) budget_->endedEarly();
        suspect(connection, sent, fails);
        break;
    }
    }
    budget_->closed(connection.group != 0);
    return fails;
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
        QueryStanding& query = *sent.front();
        query.group = newGroup();
        fails[0] = ++query.endedUnder > mostEndingsUnder;
        return;
    }
    const std::uint32_t groups[] = {newGroup(), newGroup()};
    for (std::size_t index = 0; index < sent.size(); ++index) {
        QueryStanding& query = *sent[index];
        query.group = groups[index < (sent.size() + 1) / 2 ? 0 : 1];
        if (++query.endedUnder > mostEndingsUnder) fails[index] = true;
    }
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
