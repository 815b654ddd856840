#include "session/udp/udp_session.h"

#include <array>
#include <string>
#include <utility>

#include "dns/query.h"
#include "net/deadline.h"
#include "session/udp/reply_match.h"

namespace ovelund::session {
namespace {

// Datagrams read from one socket per wake-up: a flood of stray datagrams
// must not keep the loop from its timers and other sockets.
constexpr int readsPerWakeUp = 16;

}  // namespace

UdpSession::UdpSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
                       const Limits& limits, std::shared_ptr<UdpPacing> pacing)
    : loop_(loop),
      server_(server),
      endpoints_(std::move(endpoints)),
      limits_(limits),
      pacing_(std::move(pacing)),
      wakes_(loop, [this](const WakeKey& key, Clock::time_point now) { wakeUp(key, now); })
{
}

UdpSession::~UdpSession()
{
    for (auto& exchange : exchanges_) {
        if (exchange) loop_.unwatch(exchange->socket.descriptor());
    }
    *alive_ = false;
}

void UdpSession::query(const Question& question, Done done)
{
    const Clock::time_point now = loop_.now();
    const Clock::time_point deadline = deadlineAfter(now, limits_.timeout);
    // Checked first, so that a time limit of zero or below sends nothing.
    if (deadline <= now) {
        return failFromLoop(loop_, std::move(done),
                            Error("connect udp " + dns::serverText(server_) + ": " + std::string(net::timedOutReason)));
    }
    auto asked = dns::questionFor(question.name, question.type);
    if (!asked) return failFromLoop(loop_, std::move(done), asked.error());
    PendingQuery pending{question, std::move(*asked), deadline, {}, std::move(done)};
    if (waiting_.empty() && roomFor()) return start(std::move(pending));
    if (waiting_.empty()) wakes_.at(deadline, WakeKey{-1, 0});
    waiting_.push_back(std::move(pending));
}

void UdpSession::start(PendingQuery query)
{
    auto identifier = dns::randomIdentifier();
    if (!identifier) return failFromLoop(loop_, std::move(query.done), identifier.error());
    auto socket = connect();
    if (!socket) return failFromLoop(loop_, std::move(query.done), socket.error());

    const int fd = socket->descriptor();
    const auto index = static_cast<std::size_t>(fd);
    if (index >= exchanges_.size()) exchanges_.resize(index + 1);
    const Clock::time_point deadline = query.deadline;
    const std::uint64_t sequence = ++sequence_;
    const UdpCopies copies(*pacing_, loop_.now(), *identifier);
    exchanges_[index] = std::make_unique<Exchange>(
        Exchange{std::move(*socket), *identifier, sequence, std::move(query), copies});
    ++out_;
    wakes_.at(copies.firstDue(deadline), WakeKey{fd, sequence});
    if (auto sent = send(fd); !sent) {
        // Not from within query(): the exchange ends from the loop.
        loop_.defer([this, alive = alive_, fd, sequence, error = sent.error()]() mutable {
            if (!*alive) return;
            const auto& exchange = exchanges_[static_cast<std::size_t>(fd)];
            if (exchange && exchange->sequence == sequence) fail(fd, std::move(error));
        });
    }
}

bool UdpSession::roomFor() const { return pacing_->roomFor(out_, limits_.loop, limits_.loops); }

void UdpSession::admitWaiting()
{
    while (!waiting_.empty() && roomFor()) {
        PendingQuery next = std::move(waiting_.front());
        waiting_.pop_front();
        start(std::move(next));
    }
}

Result<net::Socket> UdpSession::connect()
{
    std::optional<Error> firstError;
    for (const net::Endpoint& endpoint : endpoints_) {
        auto socket = net::Socket::startConnect(endpoint, net::SocketType::datagram);
        if (socket) return socket;
        if (!firstError) firstError = wrap("connect udp " + net::endpointText(endpoint), socket.error());
    }
    if (!firstError) return ovelund::fail("connect udp " + dns::serverText(server_) + ": no address");
    return std::unexpected(std::move(*firstError));
}

Status UdpSession::send(int fd)
{
    Exchange& exchange = *exchanges_[static_cast<std::size_t>(fd)];
    const dns::Bytes message = dns::buildQuery(exchange.query.asked, exchange.identifier);
    auto sent = exchange.socket.tryWrite(message);
    if (!sent) return ovelund::fail("write udp " + net::endpointText(exchange.socket.peer()), sent.error());
    if (*sent == 0) {
        // The socket's buffer is full: send once it has room.
        loop_.watch(fd, net::Ready::write, [this, fd](net::Ready) {
            if (auto again = send(fd); !again) fail(fd, again.error());
        });
        return {};
    }
    loop_.watch(fd, net::Ready::read, [this, fd](net::Ready) { readReplies(fd); });
    return {};
}

void UdpSession::readReplies(int fd)
{
    Exchange& exchange = *exchanges_[static_cast<std::size_t>(fd)];
    // Left uninitialised: only the bytes received are read.
    std::array<std::uint8_t, dns::maxMessageSize> buffer;
    for (int read = 0; read < readsPerWakeUp; ++read) {
        auto got = exchange.socket.tryReceiveDatagram(buffer);
        if (!got) return fail(fd, wrap("read udp " + net::endpointText(exchange.socket.peer()), got.error()));
        if (!*got) return;
        auto verdict = judgeUdpReply(std::span<const std::uint8_t>(buffer).first(**got), exchange.identifier,
                                     exchange.query.asked, exchange.socket.peer());
        if (std::holds_alternative<NotTheReply>(verdict)) continue;
        if (std::holds_alternative<AskOverTcp>(verdict)) return tcp().resume(finish(fd));
        if (auto* error = std::get_if<Error>(&verdict)) return fail(fd, std::move(*error));
        exchange.copies.answered(*pacing_, loop_.now());
        PendingQuery query = finish(fd);
        return query.done(std::move(std::get<dns::Message>(verdict)));
    }
}

PendingQuery UdpSession::finish(int fd)
{
    loop_.unwatch(fd);
    auto& slot = exchanges_[static_cast<std::size_t>(fd)];
    PendingQuery query = std::move(slot->query);
    slot.reset();
    --out_;
    // Started before `done` runs, so that the queries keep their order.
    admitWaiting();
    return query;
}

void UdpSession::fail(int fd, Error error)
{
    PendingQuery query = finish(fd);
    query.done(std::unexpected(std::move(error)));
}

void UdpSession::wakeUp(const WakeKey& key, Clock::time_point now)
{
    if (key.fd < 0) return expireWaiting(now);
    const auto& exchange = exchanges_[static_cast<std::size_t>(key.fd)];
    if (exchange && exchange->sequence == key.sequence) exchangeDue(key.fd, now);
}

void UdpSession::exchangeDue(int fd, Clock::time_point now)
{
    Exchange& exchange = *exchanges_[static_cast<std::size_t>(fd)];
    if (now >= exchange.query.deadline) return fail(fd, timedOut(exchange.socket.peer()));
    wakes_.at(exchange.copies.sendAgain(*pacing_, now, exchange.query.deadline), WakeKey{fd, exchange.sequence});
    if (auto sent = send(fd); !sent) fail(fd, sent.error());
}

void UdpSession::expireWaiting(Clock::time_point now)
{
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        PendingQuery expired = std::move(waiting_.front());
        waiting_.pop_front();
        expired.done(std::unexpected(timedOut(endpoints_.empty() ? net::Endpoint{} : endpoints_.front())));
    }
    if (!waiting_.empty()) wakes_.at(waiting_.front().deadline, WakeKey{-1, 0});
}

Error UdpSession::timedOut(const net::Endpoint& server) const
{
    return Error("read udp " + net::endpointText(server) + ": " + std::string(net::timedOutReason));
}

StreamSession& UdpSession::tcp()
{
    if (!tcp_) {
        dns::ServerAddress overTcp = server_;
        overTcp.scheme = dns::Scheme::tcp;
        tcp_ = std::make_unique<StreamSession>(loop_, overTcp, endpoints_, limits_, nullptr);
    }
    return *tcp_;
}

}  // namespace ovelund::session
