#include "session/stream/stream_session.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dns/query.h"
#include "net/deadline.h"
#include "session/stream/stream_connection.h"
#include "session/stream/waiting_queries.h"

namespace ovelund::session {

struct StreamSession::State final : StreamConnection::Owner {
    State(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
          const Limits& limits, const tls::TrustedRoots* roots)
        : settings{loop, server, std::move(endpoints), limits, roots},
          policy(limits)
    {
    }

    ~State()
    {
        for (const auto& connection : connections) policy.forget(connection->record());
        settings.loop.cancel(waitingTimer);
        settings.loop.cancel(pauseTimer);
        settings.loop.cancel(suspectTimer);
    }

    net::Loop& loop() { return settings.loop; }
    bool overTls() const { return settings.roots != nullptr; }

    void failSoon(Done done, Error error) { failFromLoop(loop(), std::move(done), std::move(error)); }

    void start(StreamQuery query);
    // Puts the query on a connection, or false when none can take it now.
    bool place(StreamQuery& query);
    StreamConnection* connectionFor(const QueryStanding& standing);
    void wait(StreamQuery query, bool first);
    void dispatch();
    // A new connection for queries of `group`, if the policy allows one.
    StreamConnection* open(std::uint32_t group);
    void armWaitingTimer();
    void expireWaiting();
    void scheduleSweep();

    void roomFreed(StreamConnection& connection, std::optional<Clock::duration> answeredAfter) override;
    // Opens the connections that the policy's pause held back, once it is over.
    void armPauseTimer();
    // Closes the connections with nothing on them, from the loop.
    void retireIdleSoon();
    void ended(StreamConnection& connection, StreamEnding ending) override;

    StreamSettings settings;
    ConnectionPolicy policy;
    std::vector<std::unique_ptr<StreamConnection>> connections;
    // Ended, and destroyed from the loop once the calls under way are over.
    std::vector<std::unique_ptr<StreamConnection>> finished;
    bool sweepScheduled = false;
    // Healthy queries in their order, and suspects, each for its group's
    // connection: a suspect that waits holds up no healthy query.
    WaitingQueries waiting;
    WaitingQueries suspects;
    net::Loop::TimerId waitingTimer;
    // Opens the connections a pause after a failed one held back.
    net::Loop::TimerId pauseTimer;
    // Tries again soon while queries wait for a slot that only another
    // loop can free: suspects, or healthy ones no connection here can take.
    net::Loop::TimerId suspectTimer;
    // Cleared when the session goes: what the loop runs later for it checks.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

StreamSession::StreamSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
                             const Limits& limits, const tls::TrustedRoots* roots)
    : state_(std::make_unique<State>(loop, server, std::move(endpoints), limits, roots))
{
}

StreamSession::~StreamSession() { *state_->alive = false; }

void StreamSession::query(const Question& question, Done done)
{
    State& state = *state_;
    const Clock::time_point now = state.loop().now();
    const Clock::time_point deadline = deadlineAfter(now, state.settings.limits.timeout);
    // Checked first, so that a time limit of zero or below sends nothing.
    if (deadline <= now) {
        return state.failSoon(std::move(done), Error("connect tcp " + dns::serverText(state.settings.server) + ": " +
                                                     std::string(net::timedOutReason)));
    }
    auto asked = dns::questionFor(question.name, question.type);
    if (!asked) return state.failSoon(std::move(done), asked.error());
    // Over TLS the deadline is that of the connection attempt, until the
    // query joins a connection that is made.
    state.start(StreamQuery{PendingQuery{question, std::move(*asked), deadline, {}, std::move(done)}, !state.overTls()});
}

void StreamSession::resume(PendingQuery query)
{
    State& state = *state_;
    if (query.deadline <= state.loop().now()) {
        return state.failSoon(std::move(query.done), Error("connect tcp " + dns::serverText(state.settings.server) +
                                                           ": " + std::string(net::timedOutReason)));
    }
    state.start(StreamQuery{std::move(query), true});
}

void StreamSession::State::start(StreamQuery query)
{
    if (settings.endpoints.empty()) {
        return failSoon(std::move(query.query.done),
                        Error("connect tcp " + dns::serverText(settings.server) + ": no address"));
    }
    // Queries that wait already go first.
    if (!waiting.empty() || !place(query)) wait(std::move(query), false);
}

void StreamSession::State::wait(StreamQuery query, bool first)
{
    // Waiting for room is waiting for the exchanges under way: over TLS the
    // session limit bounds it.
    if (!query.deadlineFixed) {
        query.query.deadline = deadlineAfter(loop().now(), tls::tlsSessionLimit);
        query.deadlineFixed = true;
    }
    WaitingQueries& queue = query.query.standing.group == 0 ? waiting : suspects;
    if (first) {
        queue.pushFront(std::move(query));
    } else {
        queue.pushBack(std::move(query));
    }
    armWaitingTimer();
}

bool StreamSession::State::place(StreamQuery& query)
{
    const QueryStanding& standing = query.query.standing;
    StreamConnection* connection = connectionFor(standing);
    if (connection == nullptr || (standing.group == 0 && policy.crowded(connection->load()))) {
        if (StreamConnection* opened = open(standing.group)) connection = opened;
    }
    if (connection == nullptr) return false;
    connection->join(std::move(query));
    return true;
}

StreamConnection* StreamSession::State::connectionFor(const QueryStanding& standing)
{
    // The least loaded that fits: the server works on each connection's
    // queries in turn, so spread they are answered sooner.
    StreamConnection* best = nullptr;
    for (const auto& connection : connections) {
        if (!connection->usable() || !policy.fits(connection->record(), connection->load(), standing)) continue;
        if (best == nullptr || connection->load() < best->load()) best = connection.get();
    }
    return best;
}

StreamConnection* StreamSession::State::open(std::uint32_t group)
{
    if (loop().now() < policy.pausedUntil()) return nullptr;
    // Deep also when each carries all the server allows on one: only more
    // connections take more queries.
    const bool deep = group == 0 && std::ranges::all_of(connections, [&](const auto& connection) {
        const std::size_t load = connection->load();
        return load >= ConnectionPolicy::deepQueue || policy.room(connection->record(), load) == 0;
    });
    if (!policy.mayOpen(group, connections.size(), deep)) return nullptr;
    return connections.emplace_back(std::make_unique<StreamConnection>(settings, *this, group)).get();
}

void StreamSession::State::dispatch()
{
    // Suspects first, each where its group goes; those that cannot go yet
    // keep their place.
    for (std::size_t left = suspects.size(); left > 0; --left) {
        StreamQuery query = suspects.popFront();
        if (!place(query)) suspects.pushBack(std::move(query));
    }
    while (!waiting.empty()) {
        StreamQuery query = waiting.popFront();
        if (!place(query)) {
            waiting.pushFront(std::move(query));
            break;
        }
    }
    // A query left waiting found no connection here that fits it, nor may
    // open one: a slot that another loop's connection frees says nothing to
    // this one.
    if (!suspects.empty() || !waiting.empty()) {
        loop().atUnlessArmed(suspectTimer, loop().now() + ConnectionPolicy::suspectRetry, [this] { dispatch(); });
    }
}

void StreamSession::State::roomFreed(StreamConnection& connection, std::optional<Clock::duration> answeredAfter)
{
    if (answeredAfter) policy.answered(*answeredAfter);
    const std::uint32_t group = connection.record().group;
    const bool groupWaits = group != 0 && suspects.any([group](const StreamQuery& query) {
        return query.query.standing.group == group;
    });
    // At once, not from the loop later: its slot may be what another loop's
    // suspects wait for, and this loop may have no more work to come round.
    if (connection.load() == 0 && policy.retires(connection.record(), groupWaits)) return connection.retire();
    while (!waiting.empty() && policy.fits(connection.record(), connection.load(), waiting.front().query.standing)) {
        connection.join(waiting.popFront());
    }
}

void StreamSession::State::ended(StreamConnection& connection, StreamEnding ending)
{
    const auto found = std::find_if(connections.begin(), connections.end(),
                                    [&](const auto& owned) { return owned.get() == &connection; });
    if (found != connections.end()) {
        finished.push_back(std::move(*found));
        connections.erase(found);
        scheduleSweep();
    }

    const Clock::time_point now = loop().now();
    policy.pauseAfter(ending.record, ending.error.has_value(), now);
    std::vector<QueryStanding*> sent;
    std::vector<QueryStanding*> unsent;
    for (StreamQuery& query : ending.sent) sent.push_back(&query.query.standing);
    for (StreamQuery& query : ending.unsent) unsent.push_back(&query.query.standing);
    const std::vector<bool> fails = policy.ended(ending.record, ending.kind, sent, unsent, now);
    armPauseTimer();
    if (policy.shortOfConnections()) retireIdleSoon();

    std::vector<PendingQuery> failed;
    std::vector<StreamQuery> again;
    std::size_t index = 0;
    for (auto* queries : {&ending.sent, &ending.unsent}) {
        for (StreamQuery& query : *queries) {
            if (fails[index++] || query.query.deadline <= now) {
                failed.push_back(std::move(query.query));
            } else {
                again.push_back(std::move(query));
            }
        }
    }
    // Ahead of the queries that never went, in their order.
    for (auto query = again.rbegin(); query != again.rend(); ++query) wait(std::move(*query), true);
    dispatch();
    armWaitingTimer();
    // Last, as the callbacks may ask again.
    const Error cause = ending.error ? *ending.error
                                     : Error(std::string("read ") + (overTls() ? "tls " : "tcp ") +
                                             dns::serverText(settings.server) + ": " + std::string(net::timedOutReason));
    for (PendingQuery& query : failed) query.done(std::unexpected(cause));
}

void StreamSession::State::armPauseTimer()
{
    const auto pausedUntil = policy.pausedUntil();
    if (pausedUntil <= loop().now()) return;
    loop().cancel(pauseTimer);
    pauseTimer = loop().at(pausedUntil, [this] {
        pauseTimer = {};
        dispatch();
    });
}

void StreamSession::State::retireIdleSoon()
{
    loop().defer([this, alive = alive] {
        if (!*alive) return;
        std::vector<StreamConnection*> idle;
        for (const auto& connection : connections) {
            if (connection->load() == 0) idle.push_back(connection.get());
        }
        for (StreamConnection* connection : idle) connection->retire();
    });
}

void StreamSession::State::armWaitingTimer()
{
    auto nearest = waiting.nearestDeadline();
    if (const auto suspect = suspects.nearestDeadline(); suspect && (!nearest || *suspect < *nearest)) {
        nearest = suspect;
    }
    if (!nearest) return;
    // One that comes earlier stays, and sets itself again when it finds
    // nothing due.
    if (waitingTimer && waitingTimer.at <= *nearest) return;
    loop().cancel(waitingTimer);
    waitingTimer = loop().at(*nearest, [this] {
        waitingTimer = {};
        expireWaiting();
    });
}

void StreamSession::State::expireWaiting()
{
    std::vector<StreamQuery> expired = waiting.takeExpired(loop().now());
    for (StreamQuery& query : suspects.takeExpired(loop().now())) expired.push_back(std::move(query));
    armWaitingTimer();
    if (expired.empty()) return;
    const bool connected = std::any_of(connections.begin(), connections.end(),
                                       [](const auto& connection) { return connection->connected(); });
    const std::string server = dns::serverText(settings.server);
    const Error error(connected ? std::string("read ") + (overTls() ? "tls " : "tcp ") + server + ": " + std::string(net::timedOutReason)
                                : "connect tcp " + server + ": " + std::string(net::timedOutReason));
    for (StreamQuery& query : expired) query.query.done(std::unexpected(error));
}

void StreamSession::State::scheduleSweep()
{
    if (sweepScheduled) return;
    sweepScheduled = true;
    loop().defer([this, alive = alive] {
        if (!*alive) return;
        sweepScheduled = false;
        finished.clear();
    });
}

}  // namespace ovelund::session
