/*
 * Carries queries over a changing set of QUIC connections, from the call that hands them in to the
 * call of done. query() files a query under a ticket and queues the ticket; pump(), run from the
 * loop, matches queued tickets with connections and opens more when the policy agrees. An answer
 * or a timeout finishes a query, while a lost connection puts its queries back in a queue or fails
 * them. Tickets can stay queued after their query has finished, so they are looked up in queries_
 * before use.
 */
#include "session/quic/quic_session.h"

#include <algorithm>
#include <utility>

#include "dns/query.h"
#include "net/deadline.h"
#include "session/pending_queries.h"

namespace ovelund::session {

QuicSession::QuicSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> addresses,
                         const Limits& limits, const tls::TrustedRoots& roots, QuicTransport transport)
    : loop_(loop), server_(server), addresses_(std::move(addresses)), limits_(limits), roots_(roots),
      transport_(std::move(transport)),
      policy_(limits)
{
    transport_.settings.handshakeTimeout = limits_.timeout;
}

QuicSession::~QuicSession()
{
    for (const auto& link : links_) policy_.forget(link->record);
    *alive_ = false;
    loop_.cancel(reconnectTimer_);
    loop_.cancel(suspectTimer_);
}

void QuicSession::query(const Question& question, Done done)
{
    const std::string& context = transport_.settings.context;
    if (limits_.timeout <= std::chrono::nanoseconds::zero() || addresses_.empty()) {
        failFromLoop(loop_, std::move(done),
                     Error(context + ": " + (addresses_.empty() ? "no address" : std::string(net::timedOutReason))));
        return;
    }
    auto asked = dns::questionFor(question.name, question.type);
    if (!asked) return failFromLoop(loop_, std::move(done), asked.error());
    // Tickets count up and are not reused: reportLost can sort them by age, and a stale one left
    // in a queue matches no later query.
    const std::uint64_t ticket = nextTicket_++;
    Query& query = queries_[ticket];
    query.message = dns::buildQuery(*asked, 0);
    query.done = std::move(done);
    query.timer = loop_.at(deadlineAfter(loop_.now(), limits_.timeout), [this, ticket] { expire(ticket); });
    waiting_.push_back(ticket);
    schedulePump();
}

void QuicSession::schedulePump()
{
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    // From the loop: a query never starts inside the call that handed it in,
    // nor inside the stack's callbacks that announce room.
    loop_.defer([this, alive = alive_] {
        if (*alive) pump();
    });
}

void QuicSession::pump()
{
    // Cleared before the queues run, so that a pump asked for during this one is scheduled and not
    // swallowed.
    pumpScheduled_ = false;
    pumpQueue(suspects_, false);
    pumpQueue(waiting_, true);
    if (!suspects_.empty()) {
        loop_.atUnlessArmed(suspectTimer_, loop_.now() + ConnectionPolicy::suspectRetry, [this] { schedulePump(); });
    }
}

// With inOrder the queue stops at the first query that finds no connection, which keeps its order.
// Without it, as for suspects, such a query is set aside in held, since the next may belong to
// another group that has a connection.
void QuicSession::pumpQueue(std::deque<std::uint64_t>& queue, bool inOrder)
{
    std::deque<std::uint64_t> held;
    while (!queue.empty()) {
        const std::uint64_t ticket = queue.front();
        const auto found = queries_.find(ticket);
        // finish() and expire() leave tickets in the queues, so those of finished queries are
        // dropped here, as are those already started.
        if (found == queries_.end() || found->second.on != nullptr) {
            queue.pop_front();
            continue;
        }
        const QueryStanding& standing = found->second.standing;
        bool starting = false;
        Link* link = linkFor(standing, starting);
        // A crowded connection asks for one more ahead of need, in group 0 alone; the query itself
        // still goes out on the link found.
        const bool crowded = link != nullptr && standing.group == 0 && policy_.crowded(link->exchanges->outstanding());
        if ((link == nullptr && !starting) || crowded) {
            if (openLink(standing.group)) starting = true;
        }
        if (link == nullptr) {
            // Waits for a connection to be made, or for room.
            if (inOrder) break;
            held.push_back(ticket);
            queue.pop_front();
            continue;
        }
        auto started = link->exchanges->start(ticket, found->second.message);
        if (!started) {
            queue.pop_front();
            finish(ticket, std::unexpected(wrap(transport_.settings.context, started.error())));
            continue;
        }
        // The ticket stays at the front, and the next turn passes over the blocked link, so the
        // query tries another connection or asks for a new one. Each such turn blocks one more
        // link, which bounds the retries.
        if (!*started) {
            link->blocked = true;
            continue;
        }
        ++link->record.carried;
        found->second.on = link->exchanges.get();
        queue.pop_front();
    }
    // Put back from the last to the first to restore the order: of 4 and 7 held, 7 goes in front
    // first, then 4 before it.
    for (auto ticket = held.rbegin(); ticket != held.rend(); ++ticket) queue.push_front(*ticket);
}

// Picks the link with the fewest outstanding queries, the earlier one on a tie: loads of 3, 1 and
// 1 give the second link. One that is still shaking hands and has room is not returned but sets
// starting, so that the caller waits for it and does not open another for the same query.
QuicSession::Link* QuicSession::linkFor(const QueryStanding& standing, bool& starting)
{
    Link* best = nullptr;
    for (const auto& link : links_) {
        if (link->connection->ended() || link->record.group != standing.group) continue;
        const std::size_t load = link->exchanges->outstanding();
        if (policy_.room(link->record, load) == 0) continue;
        if (!link->exchanges->ready()) {
            starting = true;
            continue;
        }
        if (link->blocked) continue;
        if (best == nullptr || load < best->exchanges->outstanding()) best = link.get();
    }
    return best;
}

QuicSession::Link* QuicSession::linkOf(const QuicExchanges& exchanges)
{
    for (const auto& link : links_) {
        if (link->exchanges.get() == &exchanges) return link.get();
    }
    return nullptr;
}

bool QuicSession::openLink(std::uint32_t group)
{
    if (const auto pausedUntil = policy_.pausedUntil(); loop_.now() < pausedUntil) {
        loop_.atUnlessArmed(reconnectTimer_, pausedUntil, [this] { schedulePump(); });
        return false;
    }
    // all_of holds for an empty list, so the first connection of group 0 counts as deep too.
    const bool deep = group == 0 && std::ranges::all_of(links_, [](const auto& link) {
        return link->exchanges->outstanding() >= ConnectionPolicy::deepQueue;
    });
    if (!policy_.mayOpen(group, links_.size(), deep)) return false;
    auto link = std::make_unique<Link>();
    link->record.group = group;
    link->exchanges = transport_.makeExchanges(*this);
    // address_ grows without wrapping and is reduced here: with 2 addresses, 3 gives index 1.
    // query() turns questions away when the list is empty, so the divisor is not zero.
    auto connection = quic::QuicConnection::open(loop_, addresses_[address_ % addresses_.size()], server_, roots_,
                                                 transport_.settings, *link->exchanges);
    if (!connection) {
        policy_.ended(link->record, Ending::neverOpened, {}, {});
        attemptFailed(connection.error());
        return false;
    }
    link->connection = std::move(*connection);
    link->exchanges->attach(*link->connection);
    links_.push_back(std::move(link));
    return true;
}

// Counts failures in a row across the addresses. With two addresses the first failure moves on to
// the other and pumps again; the second brings failedAttempts_ to 2, resets it and fails the
// queued queries. Queries already started on another connection are left alone.
void QuicSession::attemptFailed(const Error& why)
{
    ++address_;
    if (++failedAttempts_ < addresses_.size()) {
        schedulePump();
        return;
    }
    failedAttempts_ = 0;
    // Every address has failed: so do the queries that waited for one.
    for (auto* queue : {&suspects_, &waiting_}) {
        // The queue is emptied before its queries finish, because a done may call query(), which
        // appends to waiting_ while this loop runs.
        std::deque<std::uint64_t> waiting = std::exchange(*queue, {});
        for (const std::uint64_t ticket : waiting) {
            if (const auto found = queries_.find(ticket); found != queries_.end() && found->second.on == nullptr) {
                finish(ticket, std::unexpected(why));
            }
        }
    }
}

void QuicSession::roomAvailable(QuicExchanges& exchanges)
{
    failedAttempts_ = 0;
    for (const auto& link : links_) {
        if (link->exchanges.get() == &exchanges) link->blocked = false;
    }
    if (!waiting_.empty() || !suspects_.empty()) schedulePump();
}

void QuicSession::lost(QuicExchanges& exchanges, std::vector<std::uint64_t> unanswered, const Error& why)
{
    const auto link =
        std::ranges::find_if(links_, [&](const auto& each) { return each->exchanges.get() == &exchanges; });
    if (link == links_.end()) return;
    const bool wasReady = exchanges.ready();
    // Copied because retire() moves the link out and invalidates the iterator, while the policy
    // still needs the record below.
    const ConnectionRecord record = (*link)->record;
    // A server done with a connection (a limit of queries per connection,
    // a restart) has not failed the queries left on it.
    const Ending ending = !wasReady                                   ? Ending::neverOpened
                          : (*link)->connection->closedWithoutError() ? Ending::serverDone
                                                                      : Ending::broken;
    policy_.pauseAfter(record, wasReady, loop_.now());
    retire(link);

    std::vector<std::uint64_t> tickets;
    std::vector<QueryStanding*> sent;
    for (const std::uint64_t ticket : unanswered) {
        const auto found = queries_.find(ticket);
        if (found == queries_.end()) continue;
        found->second.on = nullptr;
        tickets.push_back(ticket);
        sent.push_back(&found->second.standing);
    }
    // The result runs parallel to tickets. The standings go in by pointer and their group is read
    // after the call, so a group the policy sets there decides which queue the query returns to.
    const std::vector<bool> fails = policy_.ended(record, ending, sent, {});
    // Sent again in their order, ahead of the queries that never went.
    for (std::size_t index = tickets.size(); index-- > 0;) {
        if (fails[index]) {
            finish(tickets[index], std::unexpected(why));
            continue;
        }
        (sent[index]->group == 0 ? waiting_ : suspects_).push_front(tickets[index]);
    }
    // An attempt that never became ready moves on to the next address; a connection that was ready
    // is replaced at the same one.
    if (!wasReady) return attemptFailed(why);
    schedulePump();
}

void QuicSession::retire(std::vector<std::unique_ptr<Link>>::iterator link)
{
    // The connection is still on the stack of the call that reported it.
    retired_.push_back(std::move(*link));
    links_.erase(link);
    loop_.defer([this, alive = alive_] {
        if (*alive) retired_.clear();
    });
}

void QuicSession::expire(std::uint64_t ticket)
{
    const auto found = queries_.find(ticket);
    if (found == queries_.end()) return;
    // This timer has just fired, so finish() is left no old id to cancel.
    found->second.timer = {};
    if (found->second.on != nullptr) found->second.on->cancel(ticket);
    finish(ticket, std::unexpected(Error(transport_.settings.context + ": " + std::string(net::timedOutReason))));
}

void QuicSession::answered(std::uint64_t ticket, Result<std::vector<std::uint8_t>> reply)
{
    if (const auto found = queries_.find(ticket); found != queries_.end() && found->second.on != nullptr) {
        // Accounted before finish(), which erases the query and with it the way to its link. A
        // reply that fails the checks below has counted too.
        if (Link* link = linkOf(*found->second.on)) noteAnswer(*link, ticket);
    }
    if (!reply) return finish(ticket, std::unexpected(wrap(transport_.settings.context, reply.error())));
    auto message = dns::parseMessage(*reply);
    if (!message) {
        const Error invalid = wrap("invalid reply", message.error());
        return finish(ticket, std::unexpected(wrap(transport_.settings.context, invalid)));
    }
    if (message->header.identifier != 0) {
        return finish(ticket, std::unexpected(Error(transport_.settings.context + ": reply identifier " +
                                                    std::to_string(message->header.identifier) +
                                                    " where 0 was sent")));
    }
    finish(ticket, std::move(*message));
}

void QuicSession::noteAnswer(Link& link, std::uint64_t ticket)
{
    ++link.record.answered;
    policy_.answered();
    const std::uint32_t group = link.record.group;
    // Tells the policy whether another live suspect of this group still waits for the connection;
    // the ticket just answered and finished ones left in suspects_ do not count.
    const bool groupWaits = group != 0 && std::ranges::any_of(suspects_, [&](std::uint64_t waiting) {
        const auto found = queries_.find(waiting);
        return waiting != ticket && found != queries_.end() && found->second.standing.group == group;
    });
    if (link.exchanges->outstanding() == 0 && policy_.retires(link.record, groupWaits)) {
        const auto found = std::ranges::find_if(links_, [&](const auto& each) { return each.get() == &link; });
        policy_.ended(link.record, Ending::idle, {}, {});
        retire(found);
        schedulePump();
        return;
    }
}

void QuicSession::finish(std::uint64_t ticket, Result<dns::Message> outcome)
{
    const auto found = queries_.find(ticket);
    if (found == queries_.end()) return;
    loop_.cancel(found->second.timer);
    // done is taken out and the query erased before the call, as done may enter query() and change
    // the table. A second finish() for the same ticket finds nothing, so done runs once.
    Done done = std::move(found->second.done);
    queries_.erase(found);
    done(std::move(outcome));
}

}  // namespace ovelund::session
