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
      transport_(std::move(transport))
{
    transport_.settings.handshakeTimeout = limits_.timeout;
}

QuicSession::~QuicSession()
{
    *alive_ = false;
    loop_.cancel(reconnectTimer_);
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
    pumpScheduled_ = false;
    while (!waiting_.empty()) {
        const std::uint64_t ticket = waiting_.front();
        const auto found = queries_.find(ticket);
        if (found == queries_.end() || found->second.on != nullptr) {
            waiting_.pop_front();
            continue;
        }
        Link* link = linkWithRoom();
        if (link == nullptr) {
            openLinksFor(waiting_.size());
            return;
        }
        auto started = link->exchanges->start(ticket, found->second.message);
        if (!started) {
            waiting_.pop_front();
            finish(ticket, std::unexpected(wrap(transport_.settings.context, started.error())));
            continue;
        }
        if (!*started) {
            link->blocked = true;
            continue;
        }
        found->second.on = link->exchanges.get();
        waiting_.pop_front();
    }
}

QuicSession::Link* QuicSession::linkWithRoom()
{
    for (const auto& link : links_) {
        if (!link->connection->ended() && link->exchanges->ready() && !link->blocked &&
            link->exchanges->outstanding() < limits_.inFlightPerConnection) {
            return link.get();
        }
    }
    return nullptr;
}

void QuicSession::openLinksFor(std::size_t waiting)
{
    // Queries wait for the connections still shaking hands before more are
    // opened for them.
    std::size_t room = 0;
    for (const auto& link : links_) {
        if (!link->exchanges->ready()) room += limits_.inFlightPerConnection;
    }
    if (waiting > room && loop_.now() < reconnectAt_) {
        if (!reconnectTimer_) {
            reconnectTimer_ = loop_.at(reconnectAt_, [this] {
                reconnectTimer_ = {};
                schedulePump();
            });
        }
        return;
    }
    while (waiting > room && links_.size() < limits_.connections) {
        const std::size_t before = links_.size();
        openLink();
        if (links_.size() == before) return;
        room += limits_.inFlightPerConnection;
    }
}

void QuicSession::openLink()
{
    auto link = std::make_unique<Link>();
    link->exchanges = transport_.makeExchanges(*this);
    auto connection = quic::QuicConnection::open(loop_, addresses_[address_ % addresses_.size()], server_, roots_,
                                                 transport_.settings, *link->exchanges);
    if (!connection) return attemptFailed(connection.error());
    link->connection = std::move(*connection);
    link->exchanges->attach(*link->connection);
    links_.push_back(std::move(link));
}

void QuicSession::pauseReconnecting()
{
    using namespace std::chrono_literals;
    constexpr std::chrono::nanoseconds firstPause = 5ms;
    constexpr std::chrono::nanoseconds longestPause = 640ms;
    reconnectPause_ = std::clamp(reconnectPause_ * 2, firstPause, longestPause);
    reconnectAt_ = loop_.now() + reconnectPause_;
}

void QuicSession::attemptFailed(const Error& why)
{
    ++address_;
    if (++failedAttempts_ < addresses_.size()) {
        schedulePump();
        return;
    }
    failedAttempts_ = 0;
    // Every address has failed: so do the queries that waited for one.
    std::deque<std::uint64_t> waiting = std::exchange(waiting_, {});
    for (const std::uint64_t ticket : waiting) {
        if (const auto found = queries_.find(ticket); found != queries_.end() && found->second.on == nullptr) {
            finish(ticket, std::unexpected(why));
        }
    }
}

void QuicSession::roomAvailable(QuicExchanges& exchanges)
{
    failedAttempts_ = 0;
    for (const auto& link : links_) {
        if (link->exchanges.get() == &exchanges) link->blocked = false;
    }
    if (!waiting_.empty()) schedulePump();
}

void QuicSession::lost(QuicExchanges& exchanges, std::vector<std::uint64_t> unanswered, const Error& why)
{
    const auto link =
        std::ranges::find_if(links_, [&](const auto& each) { return each->exchanges.get() == &exchanges; });
    if (link == links_.end()) return;
    const bool wasReady = exchanges.ready();
    const bool answeredAny = exchanges.answeredAny();
    // A server done with a connection (a limit of queries per connection,
    // a restart) has not failed the queries left on it.
    const bool serverWasDone = (*link)->connection->closedWithoutError();
    if (answeredAny) {
        reconnectPause_ = {};
    } else if (wasReady) {
        pauseReconnecting();
    }
    retire(link);
    // Sent again in their order, ahead of the queries that never went.
    for (auto ticket = unanswered.rbegin(); ticket != unanswered.rend(); ++ticket) {
        const auto found = queries_.find(*ticket);
        if (found == queries_.end()) continue;
        Query& query = found->second;
        query.on = nullptr;
        if (!answeredAny && !serverWasDone && ++query.resends > limits_.resends) {
            finish(*ticket, std::unexpected(why));
            continue;
        }
        waiting_.push_front(*ticket);
    }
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
    found->second.timer = {};
    if (found->second.on != nullptr) found->second.on->cancel(ticket);
    finish(ticket, std::unexpected(Error(transport_.settings.context + ": " + std::string(net::timedOutReason))));
}

void QuicSession::answered(std::uint64_t ticket, Result<std::vector<std::uint8_t>> reply)
{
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

void QuicSession::finish(std::uint64_t ticket, Result<dns::Message> outcome)
{
    const auto found = queries_.find(ticket);
    if (found == queries_.end()) return;
    loop_.cancel(found->second.timer);
    Done done = std::move(found->second.done);
    queries_.erase(found);
    done(std::move(outcome));
}

}  // namespace ovelund::session
