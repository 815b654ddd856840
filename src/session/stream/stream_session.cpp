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
        : settings{loop, server, std::move(endpoints), limits, roots}
    {
    }

    ~State()
    {
        settings.loop.cancel(waitingTimer);
        settings.loop.cancel(pauseTimer);
    }

    net::Loop& loop() { return settings.loop; }
    bool overTls() const { return settings.roots != nullptr; }

    void failSoon(Done done, Error error) { failFromLoop(loop(), std::move(done), std::move(error)); }

    void start(StreamQuery query);
    void place(StreamQuery query);
    void dispatch();
    StreamConnection* connectionWithRoom();
    // Whether another connection may be opened now.
    bool mayOpen();
    StreamConnection& open();
    void pauseAfterFailedAttempt();
    void armWaitingTimer();
    void expireWaiting();
    void scheduleSweep();

    void roomFreed(StreamConnection& connection) override;
    void ended(StreamConnection& connection, StreamEnding ending) override;

    StreamSettings settings;
    std::vector<std::unique_ptr<StreamConnection>> connections;
    // Ended, and destroyed from the loop once the calls under way are over.
    std::vector<std::unique_ptr<StreamConnection>> finished;
    bool sweepScheduled = false;
    WaitingQueries waiting;
    net::Loop::TimerId waitingTimer;
    // Connections in a row that ended without answering anything, and until
    // when no other is opened after the last of them.
    unsigned failedAttempts = 0;
    Clock::time_point pausedUntil{};
    net::Loop::TimerId pauseTimer;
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
    state.start(StreamQuery{PendingQuery{question, std::move(*asked), deadline, 0, std::move(done)}, !state.overTls()});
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
    place(std::move(query));
}

void StreamSession::State::place(StreamQuery query)
{
    // Queries that wait already go first.
    if (waiting.empty()) {
        if (StreamConnection* connection = connectionWithRoom()) return connection->join(std::move(query));
        if (mayOpen()) return open().join(std::move(query));
    }
    // Waiting for room is waiting for the exchanges under way: over TLS the
    // session limit bounds it.
    if (!query.deadlineFixed) {
        query.query.deadline = deadlineAfter(loop().now(), tls::tlsSessionLimit);
        query.deadlineFixed = true;
    }
    waiting.pushBack(std::move(query));
    armWaitingTimer();
}

StreamConnection* StreamSession::State::connectionWithRoom()
{
    for (const auto& connection : connections) {
        if (connection->hasRoom()) return connection.get();
    }
    return nullptr;
}

bool StreamSession::State::mayOpen()
{
    return connections.size() < std::max<std::size_t>(1, settings.limits.connections) &&
           (failedAttempts == 0 || loop().now() >= pausedUntil);
}

StreamConnection& StreamSession::State::open()
{
    return *connections.emplace_back(std::make_unique<StreamConnection>(settings, *this));
}

void StreamSession::State::dispatch()
{
    while (!waiting.empty()) {
        StreamConnection* connection = connectionWithRoom();
        if (connection == nullptr && mayOpen()) connection = &open();
        if (connection == nullptr) return;
        connection->join(waiting.popFront());
    }
}

void StreamSession::State::roomFreed(StreamConnection& connection)
{
    while (!waiting.empty() && connection.hasRoom()) connection.join(waiting.popFront());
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

    if (ending.answeredAny) {
        failedAttempts = 0;
    } else if (ending.error) {
        pauseAfterFailedAttempt();
    }

    // A connection that answered nothing counts against its queries; one
    // that answered some was closed by a server that limits its queries,
    // and costs them nothing.
    const Clock::time_point now = loop().now();
    std::vector<PendingQuery> failed;
    std::vector<StreamQuery> again;
    for (StreamQuery& query : ending.unanswered) {
        if (!ending.answeredAny) ++query.query.resends;
        if (query.query.resends > settings.limits.resends || query.query.deadline <= now) {
            failed.push_back(std::move(query.query));
        } else {
            again.push_back(std::move(query));
        }
    }
    for (auto query = again.rbegin(); query != again.rend(); ++query) waiting.pushFront(std::move(*query));
    dispatch();
    armWaitingTimer();
    // Last, as the callbacks may ask again.
    for (PendingQuery& query : failed) query.done(std::unexpected(*ending.error));
}

void StreamSession::State::pauseAfterFailedAttempt()
{
    // A busy server may reset a few of the connections that come to it at
    // once: the next attempt waits a while, longer after each failure, and
    // for a random part of it so that the sessions of other loops do not
    // come back all at once either.
    ++failedAttempts;
    const auto longest = std::chrono::milliseconds(10) * (1u << std::min(failedAttempts - 1, 6u));
    auto random = dns::randomIdentifier();
    const auto pause = longest / 2 + longest / 2 * (random ? *random : 0) / 65535;
    pausedUntil = loop().now() + pause;
    loop().cancel(pauseTimer);
    pauseTimer = loop().at(pausedUntil, [this] {
        pauseTimer = {};
        dispatch();
    });
}

void StreamSession::State::armWaitingTimer()
{
    const auto nearest = waiting.nearestDeadline();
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
