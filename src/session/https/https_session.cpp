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

// A query from query() to done: waiting for room while it has no request,
// with libcurl while it has one.
struct Exchange {
    PendingQuery query;
    std::unique_ptr<DohRequest> request;
    net::Loop::TimerId deadlineTimer;
    std::list<Exchange>::iterator self;  // what libcurl's pointer to it finds
};

using Exchanges = std::list<Exchange>;

}  // namespace

struct HttpsSession::State {
    State(net::Loop& loop, const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints,
          const Limits& limits, const tls::TrustedRoots& roots);
    ~State();

    void query(const Question& question, Done done);
    // Hands waiting queries to libcurl, oldest first, while there is room.
    void admit();
    void start(Exchanges::iterator exchange);
    void finished(CURL* easy, CURLcode result);
    // Once the first request went, its connection tells whether the
    // server multiplexes, and so how many may go at once.
    void learnMultiplexing();
    void expire(Exchanges::iterator exchange);
    // Takes the exchange out of the session: its timer and its transfer end.
    PendingQuery finish(Exchanges::iterator exchange);
    // Answers from the loop, unless the session is gone by then.
    void answerLater(Done done, Error error);
    // Transfers handed to libcurl at once: before the first connection
    // says whether the server multiplexes, one (libcurl would hold the
    // others for that connection, and over HTTP/1.1 release them one at a
    // time); then a connection's worth of streams for each connection, or
    // one request for each connection.
    std::size_t room() const;

    net::Loop& loop;
    Limits limits;
    ConnectionPolicy policy;
    std::optional<DohTarget> target;
    std::unique_ptr<CurlMultiDriver> driver;
    // Why no query can be sent at all, when the set-up failed.
    std::optional<Error> unusable;
    std::optional<bool> multiplexed;
    Exchanges waiting;  // in the order they are to go
    Exchanges active;
    // Expires with the session, so that answers deferred are dropped.
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

HttpsSession::State::State(net::Loop& eventLoop, const dns::ServerAddress& server,
                           const std::vector<net::Endpoint>& endpoints, const Limits& sessionLimits,
                           const tls::TrustedRoots& roots)
    : loop(eventLoop),
      limits(sessionLimits),
      policy(limits.budget, limits.connections, limits.inFlightPerConnection, limits.resends)
{
    // libcurl would read 0 as no limit at all.
    limits.connections = std::max<std::size_t>(limits.connections, 1);
    limits.inFlightPerConnection = std::max<std::size_t>(limits.inFlightPerConnection, 1);
    auto made = DohTarget::make(server, endpoints, roots);
    if (!made) {
        unusable = made.error();
        return;
    }
    target.emplace(std::move(*made));
    // Room for suspects, each alone on a fresh connection, beside the
    // connections that carry the rest.
    auto madeDriver = CurlMultiDriver::make(loop, limits.connections + ConnectionBudget::suspectAllowance,
                                            limits.inFlightPerConnection,
                                            [this](CURL* easy, CURLcode result) { finished(easy, result); },
                                            [this] { learnMultiplexing(); });
    if (!madeDriver) {
        unusable = madeDriver.error();
        return;
    }
    driver = std::move(*madeDriver);
}

HttpsSession::State::~State()
{
    for (Exchanges* exchanges : {&waiting, &active}) {
        for (Exchange& exchange : *exchanges) {
            loop.cancel(exchange.deadlineTimer);
            if (exchange.request) driver->remove(exchange.request->handle());
        }
    }
    active.clear();  // the easy handles go before the multi handle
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

    waiting.push_back(
        Exchange{PendingQuery{question, std::move(*asked), deadline, {}, std::move(done)}, nullptr, {}, {}});
    const auto exchange = std::prev(waiting.end());
    exchange->self = exchange;
    exchange->deadlineTimer = loop.at(deadline, [this, exchange] {
        exchange->deadlineTimer = {};
        expire(exchange);
    });
    admit();
}

std::size_t HttpsSession::State::room() const
{
    if (!multiplexed) return 1;
    if (!*multiplexed) return limits.connections;
    return limits.connections * limits.inFlightPerConnection;
}

void HttpsSession::State::admit()
{
    while (!waiting.empty() && active.size() < room()) start(waiting.begin());
}

void HttpsSession::State::start(Exchanges::iterator exchange)
{
    const auto left = exchange->query.deadline - loop.now();
    auto request = DohRequest::make(*target, dns::buildQuery(exchange->query.asked, 0), left, &*exchange,
                                    exchange->query.standing.group != 0);
    if (!request) {
        PendingQuery query = finish(exchange);
        return answerLater(std::move(query.done), request.error());
    }
    // Only the queries with a request are active: finish() relies on it.
    exchange->request = std::move(*request);
    active.splice(active.end(), waiting, exchange);
    if (auto added = driver->add(exchange->request->handle()); !added) {
        PendingQuery query = finish(exchange);
        answerLater(std::move(query.done), added.error());
    }
}

void HttpsSession::State::finished(CURL* easy, CURLcode result)
{
    void* owner = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
    const auto exchange = static_cast<Exchange*>(owner)->self;
    const DohRequest& request = *exchange->request;

    // Its connection (or its stream) went away under it: libcurl does not
    // tell which requests shared the connection, so each is a suspect and
    // goes again at the head of the queue, alone on a fresh connection,
    // where a second loss is its own. A GET may be asked again.
    if (DohRequest::lostWithItsConnection(result) && loop.now() < exchange->query.deadline &&
        !policy.failsAlone(exchange->query.standing)) {
        driver->remove(easy);
        exchange->request.reset();
        waiting.splice(waiting.begin(), active, exchange);
        return admit();
    }
    auto outcome = request.outcome(result);
    PendingQuery query = finish(exchange);
    // The queries waiting go first, then whatever the answer asks next.
    admit();
    query.done(std::move(outcome));
}

void HttpsSession::State::learnMultiplexing()
{
    if (multiplexed) return;
    for (const Exchange& exchange : active) {
        if (auto multiplexing = exchange.request->multiplexed()) {
            multiplexed = multiplexing;
            return admit();
        }
    }
}

void HttpsSession::State::expire(Exchanges::iterator exchange)
{
    PendingQuery query = finish(exchange);
    admit();
    query.done(fail(std::string(net::timedOutReason)));
}

PendingQuery HttpsSession::State::finish(Exchanges::iterator exchange)
{
    loop.cancel(exchange->deadlineTimer);
    Exchanges& from = exchange->request ? active : waiting;
    if (exchange->request) driver->remove(exchange->request->handle());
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
