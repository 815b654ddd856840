#include "session/udp/udp_session.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/fair_share.h"
#include "base/secure_random.h"
#include "dns/query.h"
#include "dns/wire.h"
#include "net/deadline.h"
#include "session/udp/reply_match.h"

namespace ovelund::session {
namespace {

constexpr std::uint32_t keyOf(std::uint32_t slot, std::uint16_t identifier) { return slot << 16 | identifier; }
constexpr std::uint32_t slotOf(std::uint32_t key) { return key >> 16; }
constexpr std::uint16_t identifierOf(std::uint32_t key) { return static_cast<std::uint16_t>(key & 0xffff); }

constexpr std::size_t batchBytes = net::Socket::batchSize * dns::maxMessageSize;

// This loop's part of the run's ports (the pool keeps one at least).
std::size_t poolSize(const Limits& limits)
{
    return fairShare(UdpSession::portsPerRun, std::max<std::size_t>(limits.loops, 1), limits.loop);
}

}  // namespace

UdpSession::UdpSession(net::Loop& loop, const dns::ServerAddress& server, std::vector<net::Endpoint> endpoints,
                       const Limits& limits, std::shared_ptr<UdpPacing> pacing)
    : loop_(loop),
      server_(server),
      endpoints_(std::move(endpoints)),
      limits_(limits),
      pacing_(std::move(pacing)),
      pool_(loop, endpoints_, poolSize(limits), [this](std::uint32_t slot) { readReplies(slot); }),
      wakes_(loop, [this](const WakeKey& key, Clock::time_point now) { wakeUp(key, now); })
{
}

UdpSession::~UdpSession() { *alive_ = false; }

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
    if (waiting_.empty()) wakes_.at(deadline, WakeKey{waitingQueue, 0});
    waiting_.push_back(std::move(pending));
}

void UdpSession::start(PendingQuery query)
{
    auto key = drawKey();
    if (!key) return failFromLoop(loop_, std::move(query.done), key.error());
    if (auto socket = pool_.open(slotOf(*key)); !socket) {
        return failFromLoop(loop_, std::move(query.done), socket.error());
    }

    const Clock::time_point deadline = query.deadline;
    const std::uint64_t sequence = ++sequence_;
    const UdpCopies copies(*pacing_, loop_.now(), identifierOf(*key));
    const Exchange& exchange =
        exchanges_.try_emplace(*key, Exchange{sequence, std::move(query), copies}).first->second;
    pool_.watch(true);
    wakes_.at(copies.firstDue(deadline), WakeKey{*key, sequence});
    if (auto sent = send(*key, exchange); !sent) {
        // Not from within query(): the exchange ends from the loop.
        loop_.defer([this, alive = alive_, key = *key, sequence, error = sent.error()]() mutable {
            if (!*alive) return;
            const auto found = exchanges_.find(key);
            if (found != exchanges_.end() && found->second.sequence == sequence) fail(key, std::move(error));
        });
    }
}

bool UdpSession::roomFor() const { return pacing_->roomFor(exchanges_.size(), limits_.loop, limits_.loops); }

void UdpSession::admitWaiting()
{
    while (!waiting_.empty() && roomFor()) {
        PendingQuery next = std::move(waiting_.front());
        waiting_.pop_front();
        start(std::move(next));
    }
}

Result<std::uint32_t> UdpSession::drawKey()
{
    // The identifier first, as every query's: two random bytes, big-endian.
    for (;;) {
        std::array<std::uint8_t, 4> random{};
        if (auto filled = random_.fill(random); !filled) return std::unexpected(filled.error());
        const std::uint16_t identifier = dns::readU16(random, 0);
        const auto slot = static_cast<std::uint32_t>(dns::readU16(random, 2) % pool_.size());
        const std::uint32_t key = keyOf(slot, identifier);
        if (!exchanges_.contains(key) && !pool_.usedLately(slot, identifier)) return key;
    }
}

Status UdpSession::send(std::uint32_t key, const Exchange& exchange)
{
    net::Socket& socket = pool_.socket(slotOf(key));
    const dns::Bytes message = dns::buildQuery(exchange.query.asked, identifierOf(key));
    if (auto sent = socket.tryWrite(message); !sent) {
        return ovelund::fail("write udp " + net::endpointText(socket.peer()), sent.error());
    }
    return {};
}

void UdpSession::readReplies(std::uint32_t slot)
{
    // Left uninitialised, so that only the pages the datagrams fill are
    // ever touched: only the bytes received are read.
    if (!batch_) batch_ = std::make_unique_for_overwrite<std::uint8_t[]>(batchBytes);
    const std::span<std::uint8_t> batch(batch_.get(), batchBytes);
    std::array<std::size_t, net::Socket::batchSize> lengths;
    // One batch per wake-up: a flood of stray datagrams must not keep the
    // loop from its timers and other sockets.
    auto got = pool_.socket(slot).tryReceiveDatagrams(batch, lengths);
    if (!got) return failSocket(slot, wrap("read udp " + net::endpointText(pool_.socket(slot).peer()), got.error()));
    for (std::size_t index = 0; index < *got; ++index) {
        if (lengths[index] == net::Socket::notFromPeer) continue;
        take(slot, std::span<const std::uint8_t>(batch).subspan(index * dns::maxMessageSize, lengths[index]));
    }
}

void UdpSession::take(std::uint32_t slot, std::span<const std::uint8_t> datagram)
{
    if (datagram.size() < 2) return;
    const std::uint32_t key = keyOf(slot, dns::readU16(datagram, 0));
    const auto found = exchanges_.find(key);
    if (found == exchanges_.end()) return;
    Exchange& exchange = found->second;
    auto verdict = judgeUdpReply(datagram, identifierOf(key), exchange.query.asked, pool_.socket(slot).peer());
    if (std::holds_alternative<NotTheReply>(verdict)) return;
    if (std::holds_alternative<AskOverTcp>(verdict)) return tcp().resume(finish(key));
    if (auto* error = std::get_if<Error>(&verdict)) return fail(key, std::move(*error));
    exchange.copies.answered(*pacing_, loop_.now());
    PendingQuery query = finish(key);
    query.done(std::move(std::get<dns::Message>(verdict)));
}

PendingQuery UdpSession::finish(std::uint32_t key)
{
    auto node = exchanges_.extract(key);
    PendingQuery query = std::move(node.mapped().query);
    pool_.used(slotOf(key), identifierOf(key));
    if (wakes_.size() > 2 * exchanges_.size() + 64) {
        wakes_.dropEnded([this](const WakeKey& wake) {
            if (wake.exchange == waitingQueue) return false;
            const auto found = exchanges_.find(wake.exchange);
            return found == exchanges_.end() || found->second.sequence != wake.sequence;
        });
    }
    if (exchanges_.empty()) pool_.watch(false);
    // Started before `done` runs, so that the queries keep their order.
    admitWaiting();
    return query;
}

void UdpSession::fail(std::uint32_t key, Error error)
{
    PendingQuery query = finish(key);
    query.done(std::unexpected(std::move(error)));
}

void UdpSession::failSocket(std::uint32_t slot, const Error& error)
{
    std::vector<std::uint32_t> keys;
    for (const auto& [key, exchange] : exchanges_) {
        if (slotOf(key) == slot) keys.push_back(key);
    }
    // Closed first: the queries that `done` starts open another.
    pool_.close(slot);
    std::vector<PendingQuery> ended;
    ended.reserve(keys.size());
    for (const std::uint32_t key : keys) ended.push_back(finish(key));
    for (PendingQuery& query : ended) query.done(std::unexpected(error));
}

void UdpSession::wakeUp(const WakeKey& key, Clock::time_point now)
{
    if (key.exchange == waitingQueue) return expireWaiting(now);
    const auto found = exchanges_.find(key.exchange);
    if (found != exchanges_.end() && found->second.sequence == key.sequence) exchangeDue(key.exchange, now);
}

void UdpSession::exchangeDue(std::uint32_t key, Clock::time_point now)
{
    Exchange& exchange = exchanges_.at(key);
    if (now >= exchange.query.deadline) return fail(key, timedOut(pool_.socket(slotOf(key)).peer()));
    wakes_.at(exchange.copies.sendAgain(*pacing_, now, exchange.query.deadline), WakeKey{key, exchange.sequence});
    if (auto sent = send(key, exchange); !sent) fail(key, sent.error());
}

void UdpSession::expireWaiting(Clock::time_point now)
{
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        PendingQuery expired = std::move(waiting_.front());
        waiting_.pop_front();
        expired.done(std::unexpected(timedOut(endpoints_.empty() ? net::Endpoint{} : endpoints_.front())));
    }
    if (!waiting_.empty()) wakes_.at(waiting_.front().deadline, WakeKey{waitingQueue, 0});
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
