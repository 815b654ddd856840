#include "session/https/https_session.h"

#include <algorithm>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "dns/query.h"
#include "net/deadline.h"
#include "session/connection_policy.h"
#include "session/https/curl_multi_driver.h"
#include "session/https/doh_request.h"
#include "session/pending_queries.h"

namespace ovelund::session {
namespace {

struct Lane;

// A query from query() to done: waiting for room while it has no request,
// with libcurl while it has one.
struct Exchange {
    PendingQuery query;
    std::unique_ptr<DohRequest> request;
    Lane* lane = nullptr;  // where the request went
    std::optional<Error> lostWith;  // why its request was lost, while that is judged
    bool lostCleanly = false;       // by the end of its connection, not a reset
    net::Loop::TimerId deadlineTimer;
    std::list<Exchange>::iterator self;  // what libcurl's pointer to it finds
};

using Exchanges = std::list<Exchange>;

// One connection to the server: a multi handle of its own that holds one
// connection at a time, so that the session, not libcurl, says which
// requests share it.
struct Lane {
    std::unique_ptr<CurlMultiDriver> driver;
    ConnectionRecord record;
    std::size_t active = 0;
    std::size_t connectionsEnded = 0;  // of its driver's, when last looked at
    // Requests lost with their connection or their stream, which only what
    // comes after tells apart: an answer on the lane says the connection
    // went on, nothing left on it says it ended under them.
    std::vector<Exchanges::iterator> lost;
};

}  // namespace

struct HttpsSession::State {
    State(net::Loop& loop, const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints,
          const Limits& limits, const tls::TrustedRoots& roots);
    ~State();

    void query(const Question& question, Done done);
    // Hands waiting queries to lanes, suspects first, then the others
    // oldest first, while there is room.
    void admit();
    // A lane the query may go on now, opened if need be; null if none.
    Lane* laneFor(const QueryStanding& standing);
    Lane* openLane(std::uint32_t group);
    // Requests a lane takes at once: before the first connection says
    // whether the server multiplexes, one (libcurl would hold the others
    // for it); then a connection's worth of streams, or one request.
    std::size_t room(const Lane& lane) const;
    void start(Exchanges::iterator exchange, Lane& lane);
    void finished(CURL* easy, CURLcode result);
    // Once libcurl's pass is over: the lanes that lost requests and have
    // nothing left on them lost their connection.
    void afterWork();
    // The lane's lost requests, `connectionEnded` under them or each its
    // own stream.
    void judgeLost(Lane& lane, bool connectionEnded);
    void goAgain(Exchanges::iterator exchange);
    // A lane with nothing on it that is no longer wanted: its suspects are
    // answered, or the run holds more connections than it should.
    void retireIfSpare(Lane& lane);
    void retire(Lane& lane);
    // Once the first request went, its connection tells whether the
    // server multiplexes, and so how many may go at once.
    void learnMultiplexing();
    // The server ended the lane's connection with requests still on it:
    // they are judged as lost with it.
    void connectionLetGo(Lane& lane);
    // Once the server's limit is known, the requests a lane holds past it
    // go again on other lanes: the server would answer them one connection
    // after another.
    void takeBackPastTheLimit();
    // The lane's requests but the `keep` oldest go again.
    void takeBack(Lane& lane, std::size_t keep);
    // The lane's requests still with libcurl are lost with the others.
    void loseTheRest(Lane& lane);
    // The request goes from libcurl and from the lane's count.
    void withdraw(Exchange& exchange, Lane& lane);
    // Withdrawn and lost with `cause`, to be judged with the lane's others.
    void lose(Exchanges::iterator exchange, Lane& lane, Error cause, bool cleanly);
    // Admits the queries the policy's pause held back, once it is over.
    void armPauseTimer();
    // Closes the lanes with nothing on them, from the loop.
    void retireIdleSoon();
    void expire(Exchanges::iterator exchange);
    // Takes the exchange out of the session: its timer and its transfer end.
    PendingQuery finish(Exchanges::iterator exchange);
    // Answers from the loop, unless the session is gone by then.
    void answerLater(Done done, Error error);

    net::Loop& loop;
    Limits limits;
    ConnectionPolicy policy;
    std::optional<DohTarget> target;
    // Why no query can be sent at all, when the set-up failed.
    std::optional<Error> unusable;
    std::optional<bool> multiplexed;
    std::vector<std::unique_ptr<Lane>> lanes;
    // Retired, and destroyed from the loop: a lane's own pass may be on the stack.
    std::vector<std::unique_ptr<Lane>> retired;
    bool afterWorkDue = false;
    // While suspects wait for a connection of their own, or healthy
    // queries for a slot no lane here frees: a slot that another loop frees
    // says nothing here.
    net::Loop::TimerId suspectTimer;
    net::Loop::TimerId pauseTimer;
    Exchanges waiting;  // in the order they are to go
    Exchanges suspects;
    Exchanges active;
    // Expires with the session, so that answers deferred are dropped.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

HttpsSession::State::State(net::Loop& eventLoop, const dns::ServerAddress& server,
                           const std::vector<net::Endpoint>& endpoints, const Limits& sessionLimits,
                           const tls::TrustedRoots& roots)
    : loop(eventLoop),
      limits(sessionLimits),
      policy(limits)
{
    limits.inFlightPerConnection = std::max<std::size_t>(limits.inFlightPerConnection, 1);
    auto made = DohTarget::make(server, endpoints, roots);
    if (!made) {
        unusable = made.error();
        return;
    }
    target.emplace(std::move(*made));
}

HttpsSession::State::~State()
{
    loop.cancel(suspectTimer);
    loop.cancel(pauseTimer);
    for (Exchanges* exchanges : {&waiting, &suspects, &active}) {
        for (Exchange& exchange : *exchanges) {
            loop.cancel(exchange.deadlineTimer);
            if (exchange.request) exchange.lane->driver->remove(exchange.request->handle());
        }
    }
    active.clear();  // the easy handles go before the multi handles
    for (const auto& lane : lanes) policy.forget(lane->record);
}

void HttpsSession::State::query(const Question& question, Done done)
{
    const Clock::time_point now = loop.now();
    const Clock::time_point deadline = deadlineAfter(now, limits.timeout);
    // Checked first, so that a time limit of zero or below sends nothing.
    if (deadline <= now) return answerLater(std::move(done), Error(std::string(net::timedOutReason)));
    auto asked = dns::questionFor(question.name, question.type);
    if (!asked) return answerLater(std::move(done), asked.error());
    if (unusable) return answerLater(std::move(done), *unusable);

    waiting.push_back(Exchange{PendingQuery{question, std::move(*asked), deadline, {}, std::move(done)}, nullptr,
                               nullptr, std::nullopt, false, {}, {}});
    const auto exchange = std::prev(waiting.end());
    exchange->self = exchange;
    exchange->deadlineTimer = loop.at(deadline, [this, exchange] {
        exchange->deadlineTimer = {};
        expire(exchange);
    });
    admit();
}

std::size_t HttpsSession::State::room(const Lane& lane) const
{
    const std::size_t most = !multiplexed ? 1 : *multiplexed ? limits.inFlightPerConnection : 1;
    return lane.active < most ? std::min(most - lane.active, policy.room(lane.record, lane.active)) : 0;
}

Lane* HttpsSession::State::laneFor(const QueryStanding& standing)
{
    // The least loaded that fits: the server works on each connection's
    // requests in turn, so spread they are answered sooner.
    Lane* best = nullptr;
    for (const auto& lane : lanes) {
        if (lane->record.group != standing.group || room(*lane) == 0) continue;
        if (best == nullptr || lane->active < best->active) best = lane.get();
    }
    if (best != nullptr && (standing.group != 0 || !policy.crowded(best->active))) return best;
    // Until the first connection tells how many it takes, no second.
    if (!multiplexed && !lanes.empty() && standing.group == 0) return best;
    if (Lane* opened = openLane(standing.group)) return opened;
    return best;
}

Lane* HttpsSession::State::openLane(std::uint32_t group)
{
    if (loop.now() < policy.pausedUntil()) return nullptr;
    // Deep also when each carries all the server allows on one: only more
    // connections take more requests.
    const bool deep = group == 0 && std::ranges::all_of(lanes, [this](const auto& lane) {
        return lane->active >= ConnectionPolicy::deepQueue || policy.room(lane->record, lane->active) == 0;
    });
    if (!policy.mayOpen(group, lanes.size(), deep)) return nullptr;
    auto driver = CurlMultiDriver::make(
        loop, 1, limits.inFlightPerConnection, [this](CURL* easy, CURLcode result) { finished(easy, result); },
        [this] { afterWork(); });
    if (!driver) {
        // Not one more connection: the queries wait for those there are,
        // or their time ends.
        policy.forget(ConnectionRecord{group, 0, 0});
        return nullptr;
    }
    auto lane = std::make_unique<Lane>();
    lane->driver = std::move(*driver);
    lane->record.group = group;
    return lanes.emplace_back(std::move(lane)).get();
}

void HttpsSession::State::admit()
{
    for (auto exchange = suspects.begin(); exchange != suspects.end();) {
        const auto next = std::next(exchange);
        if (Lane* lane = laneFor(exchange->query.standing)) start(exchange, *lane);
        exchange = next;
    }
    bool stuck = false;
    while (!waiting.empty()) {
        Lane* lane = laneFor(waiting.front().query.standing);
        if (lane == nullptr || room(*lane) == 0) {
            // Nothing here frees a slot for it: one that another loop's
            // lane frees says nothing to this one.
            stuck = std::ranges::none_of(lanes, [this](const auto& each) {
                return each->record.group == 0 && room(*each) > 0;
            });
            break;
        }
        start(waiting.begin(), *lane);
    }
    if (!suspects.empty() || stuck) {
        loop.atUnlessArmed(suspectTimer, loop.now() + ConnectionPolicy::suspectRetry, [this] { admit(); });
    }
}

void HttpsSession::State::start(Exchanges::iterator exchange, Lane& lane)
{
    const auto left = exchange->query.deadline - loop.now();
    auto request = DohRequest::make(*target, dns::buildQuery(exchange->query.asked, 0), left, &*exchange);
    if (!request) {
        PendingQuery query = finish(exchange);
        return answerLater(std::move(query.done), request.error());
    }
    // Only the queries with a request are active: finish() relies on it.
    exchange->request = std::move(*request);
    exchange->lane = &lane;
    exchange->query.sentAt = lane.record.lastTraffic = loop.now();
    ++lane.active;
    ++lane.record.carried;
    Exchanges& from = exchange->query.standing.group == 0 ? waiting : suspects;
    active.splice(active.end(), from, exchange);
    if (auto added = lane.driver->add(exchange->request->handle()); !added) {
        PendingQuery query = finish(exchange);
        answerLater(std::move(query.done), added.error());
    }
}

void HttpsSession::State::finished(CURL* easy, CURLcode result)
{
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    const auto exchange = static_cast<Exchange*>(owner)->self;
    Lane& lane = *exchange->lane;

    // Its connection or its stream went away under it; which, and so what
    // it means, is judged by what comes after on its lane. A GET may be
    // asked again.
    if (DohRequest::lostWithItsConnection(result) && loop.now() < exchange->query.deadline) {
        lose(exchange, lane, exchange->request->outcome(result).error(),
             result != CURLE_RECV_ERROR && result != CURLE_SEND_ERROR);
        afterWorkDue = true;
        return;
    }
    // A response came over its connection: what was lost on it lost its own
    // stream.
    if (result == CURLE_OK && !lane.lost.empty()) judgeLost(lane, false);
    ++lane.record.answered;
    lane.record.lastTraffic = loop.now();
    policy.answered(loop.now() - exchange->query.sentAt);
    auto outcome = exchange->request->outcome(result);
    PendingQuery query = finish(exchange);
    retireIfSpare(lane);
    // The queries waiting go first, then whatever the answer asks next.
    admit();
    query.done(std::move(outcome));
}

void HttpsSession::State::afterWork()
{
    learnMultiplexing();
    // Downwards: a lane judged goes from the list.
    const std::size_t before = lanes.size();
    for (std::size_t index = lanes.size(); index-- > 0;) connectionLetGo(*lanes[index]);
    if (!afterWorkDue && lanes.size() == before) return;
    afterWorkDue = false;
    for (std::size_t index = 0; index < lanes.size();) {
        Lane& lane = *lanes[index];
        const bool ended = !lane.lost.empty() && lane.active == 0;
        if (ended) judgeLost(lane, true);
        if (!ended) ++index;
    }
    admit();
}

void HttpsSession::State::judgeLost(Lane& lane, bool connectionEnded)
{
    std::vector<Exchanges::iterator> lost = std::exchange(lane.lost, {});
    std::vector<bool> fails(lost.size(), false);
    if (connectionEnded) {
        std::vector<QueryStanding*> sent;
        for (const auto exchange : lost) sent.push_back(&exchange->query.standing);
        const ConnectionRecord record = lane.record;
        const bool clean = std::ranges::all_of(lost, [](const auto exchange) { return exchange->lostCleanly; });
        retire(lane);
        const std::size_t limitBefore = policy.limit();
        fails = policy.ended(record, clean ? Ending::serverClosed : Ending::broken, sent, {}, loop.now());
        armPauseTimer();
        if (policy.shortOfConnections()) retireIdleSoon();
        if (policy.limit() != limitBefore) takeBackPastTheLimit();
    } else {
        for (std::size_t index = 0; index < lost.size(); ++index) {
            fails[index] = policy.lostAlone(lost[index]->query.standing);
        }
    }
    // Failed last, as the callbacks may ask again.
    std::vector<std::pair<PendingQuery, Error>> failed;
    for (std::size_t index = lost.size(); index-- > 0;) {
        const auto exchange = lost[index];
        if (!fails[index]) {
            goAgain(exchange);
            continue;
        }
        Error cause = std::move(*exchange->lostWith);
        failed.emplace_back(finish(exchange), std::move(cause));
    }
    for (auto& [query, cause] : failed) query.done(std::unexpected(std::move(cause)));
}

void HttpsSession::State::goAgain(Exchanges::iterator exchange)
{
    exchange->lane = nullptr;
    exchange->lostWith.reset();
    Exchanges& to = exchange->query.standing.group == 0 ? waiting : suspects;
    to.splice(to.begin(), active, exchange);
}

void HttpsSession::State::retireIfSpare(Lane& lane)
{
    if (lane.active != 0 || !lane.lost.empty()) return;
    const std::uint32_t group = lane.record.group;
    const bool groupWaits = group != 0 && std::ranges::any_of(suspects, [group](const Exchange& exchange) {
        return exchange.query.standing.group == group;
    });
    if (!policy.retires(lane.record, groupWaits)) return;
    const ConnectionRecord record = lane.record;
    retire(lane);
    policy.ended(record, Ending::idle, {}, {});
}

void HttpsSession::State::retire(Lane& lane)
{
    const auto found = std::ranges::find_if(lanes, [&](const auto& each) { return each.get() == &lane; });
    retired.push_back(std::move(*found));
    lanes.erase(found);
    loop.defer([this, alive = std::weak_ptr<const bool>(alive)] {
        if (!alive.expired()) retired.clear();
    });
}

void HttpsSession::State::learnMultiplexing()
{
    if (multiplexed) return;
    for (const Exchange& exchange : active) {
        if (!exchange.request) continue;
        if (auto multiplexing = exchange.request->multiplexed()) {
            multiplexed = multiplexing;
            return admit();
        }
    }
}

void HttpsSession::State::connectionLetGo(Lane& lane)
{
    const std::size_t ended = lane.driver->connectionsEnded();
    if (ended == lane.connectionsEnded) return;
    lane.connectionsEnded = ended;
    if (lane.active == 0 && lane.lost.empty()) return;
    // One that answered nothing and lost nothing is libcurl's to judge: it
    // may not have connected.
    if (lane.record.answered == 0 && lane.lost.empty()) return;
    // The connection ended under its requests: libcurl reports some lost
    // and may never report the rest. All are judged here, as over TCP.
    loseTheRest(lane);
    judgeLost(lane, true);
}

void HttpsSession::State::loseTheRest(Lane& lane)
{
    // What libcurl said of one, or what the end of the connection says.
    const Error cause = lane.lost.empty() ? Error("connection closed before the response arrived")
                                          : *lane.lost.front()->lostWith;
    const bool cleanly = lane.lost.empty() || lane.lost.front()->lostCleanly;
    for (auto exchange = active.begin(); exchange != active.end(); ++exchange) {
        if (exchange->lane == &lane && exchange->request) lose(exchange, lane, cause, cleanly);
    }
}

void HttpsSession::State::withdraw(Exchange& exchange, Lane& lane)
{
    lane.driver->remove(exchange.request->handle());
    exchange.request.reset();
    --lane.active;
}

void HttpsSession::State::lose(Exchanges::iterator exchange, Lane& lane, Error cause, bool cleanly)
{
    exchange->lostWith = std::move(cause);
    exchange->lostCleanly = cleanly;
    withdraw(*exchange, lane);
    lane.lost.push_back(exchange);
}

void HttpsSession::State::takeBackPastTheLimit()
{
    const std::size_t limit = policy.limit();
    if (limit == 0) return;
    for (std::size_t index = lanes.size(); index-- > 0;) {
        Lane& lane = *lanes[index];
        takeBack(lane, limit - std::min(limit, lane.record.answered));
    }
}

void HttpsSession::State::takeBack(Lane& lane, std::size_t keep)
{
    // The oldest stay: the server works on those.
    std::vector<Exchanges::iterator> back;
    std::size_t kept = 0;
    for (auto exchange = active.begin(); exchange != active.end(); ++exchange) {
        if (exchange->lane != &lane || !exchange->request) continue;
        if (kept < keep) {
            ++kept;
        } else {
            back.push_back(exchange);
        }
    }
    for (auto exchange = back.rbegin(); exchange != back.rend(); ++exchange) {
        withdraw(**exchange, lane);
        goAgain(*exchange);
    }
    if (back.empty()) return;
    // Retired only once libcurl's pass over it is over.
    loop.defer([this, alive = std::weak_ptr<const bool>(alive)] {
        if (alive.expired()) return;
        for (std::size_t index = lanes.size(); index-- > 0;) retireIfSpare(*lanes[index]);
        admit();
    });
}

void HttpsSession::State::retireIdleSoon()
{
    loop.defer([this, alive = std::weak_ptr<const bool>(alive)] {
        if (alive.expired()) return;
        for (std::size_t index = lanes.size(); index-- > 0;) retireIfSpare(*lanes[index]);
    });
}

void HttpsSession::State::armPauseTimer()
{
    const auto pausedUntil = policy.pausedUntil();
    if (pausedUntil <= loop.now()) return;
    loop.cancel(pauseTimer);
    pauseTimer = loop.at(pausedUntil, [this] {
        pauseTimer = {};
        admit();
    });
}

void HttpsSession::State::expire(Exchanges::iterator exchange)
{
    Lane* lane = exchange->lane;
    PendingQuery query = finish(exchange);
    if (lane != nullptr && !lane->lost.empty() && lane->active == 0) {
        // Nothing came after the requests it lost: its connection is gone.
        judgeLost(*lane, true);
    } else if (lane != nullptr) {
        retireIfSpare(*lane);
    }
    admit();
    query.done(fail(std::string(net::timedOutReason)));
}

PendingQuery HttpsSession::State::finish(Exchanges::iterator exchange)
{
    loop.cancel(exchange->deadlineTimer);
    Exchanges& from = exchange->lane != nullptr                ? active
                      : exchange->query.standing.group == 0 ? waiting
                                                             : suspects;
    if (exchange->request) {
        exchange->lane->driver->remove(exchange->request->handle());
        --exchange->lane->active;
    }
    if (exchange->lane != nullptr) {
        // A lost one waiting for judgement is judged no more.
        std::erase(exchange->lane->lost, exchange);
    }
    PendingQuery query = std::move(exchange->query);
    from.erase(exchange);
    return query;
}

void HttpsSession::State::answerLater(Done done, Error error)
{
    loop.defer([alive = std::weak_ptr<const bool>(alive), done = std::move(done), error = std::move(error)]() mutable {
        if (!alive.expired()) done(std::unexpected(std::move(error)));
    });
}

HttpsSession::HttpsSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
                           const Limits& limits, const tls::TrustedRoots& roots)
    : state_(std::make_unique<State>(loop, server, endpoints, limits, roots))
{
}

HttpsSession::~HttpsSession() = default;

void HttpsSession::query(const Question& question, Done done) { state_->query(question, std::move(done)); }

}  // namespace ovelund::session
