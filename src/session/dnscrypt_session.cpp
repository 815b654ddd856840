#include "session/dnscrypt_session.h"

#include <array>
#include <chrono>
#include <utility>

#include "base/secure_random.h"
#include "dns/query.h"
#include "dns/rdata.h"
#include "net/deadline.h"
#include "session/reply_match.h"

namespace ovelund::session {
namespace {

// Datagrams read from one socket per wake-up, as over plain UDP.
constexpr int readsPerWakeUp = 16;
// Queries in a row without a reply after which the certificate is asked
// for again: the resolver may have moved on to another.
constexpr unsigned timeoutsBeforeRefetch = 3;

std::uint32_t secondsSince1970()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The plain DNS server the certificate is asked of.
dns::ServerAddress plainServer(const std::vector<net::Endpoint>& endpoints)
{
    dns::ServerAddress server;
    if (endpoints.empty()) return server;
    const net::Endpoint& first = endpoints.front();
    server.literal = first.address;
    server.port = first.port;
    server.host = first.address.isIpv4 ? formatIpv4(first.address.ipv4()) : formatIpv6(first.address.bytes);
    return server;
}

}  // namespace

DnscryptSession::DnscryptSession(net::Loop& loop, DnscryptProvider provider, std::vector<net::Endpoint> endpoints,
                                 const Limits& limits, std::unique_ptr<DnscryptKeyPair> keys)
    : loop_(loop),
      provider_(std::move(provider)),
      endpoints_(std::move(endpoints)),
      limits_(limits),
      keys_(std::move(keys)),
      plain_(loop, plainServer(endpoints_), endpoints_, limits)
{
}

DnscryptSession::~DnscryptSession()
{
    for (auto& [fd, exchange] : exchanges_) {
        loop_.unwatch(fd);
        loop_.cancel(exchange->timer);
    }
    loop_.cancel(waitTimer_);
}

void DnscryptSession::query(const Question& question, Done done)
{
    const Clock::time_point now = loop_.now();
    const Clock::time_point deadline = deadlineAfter(now, limits_.timeout);
    if (deadline <= now) {
        return failFromLoop(loop_, std::move(done), Error("connect udp " + serverText() + ": " + std::string(net::timedOutReason)));
    }
    auto asked = dns::questionFor(question.name, question.type);
    if (!asked) return failFromLoop(loop_, std::move(done), asked.error());
    PendingQuery pending{question, std::move(*asked), deadline, 0, std::move(done)};
    if (box_ && secondsSince1970() > box_->validUntil()) box_.reset();
    if (box_) return start(std::move(pending));
    waiting_.push_back(std::move(pending));
    armWaitTimer();
    if (!fetching_) fetchCertificate();
}

void DnscryptSession::fetchCertificate()
{
    fetching_ = true;
    plain_.query(Question{provider_.name, dns::RecordType::TXT},
                 [this](Result<dns::Message> reply) { certificateFetched(std::move(reply)); });
}

void DnscryptSession::certificateFetched(Result<dns::Message> reply)
{
    fetching_ = false;
    loop_.cancel(waitTimer_);
    auto box = boxFrom(std::move(reply));
    std::deque<PendingQuery> waited = std::move(waiting_);
    waiting_.clear();
    if (box) box_ = std::move(*box);
    for (PendingQuery& query : waited) {
        if (!box) {
            query.done(std::unexpected(wrap("dnscrypt certificate", box.error())));
        } else {
            start(std::move(query));
        }
    }
}

Result<std::shared_ptr<const DnscryptBox>> DnscryptSession::boxFrom(Result<dns::Message> reply) const
{
    if (!reply) return std::unexpected(reply.error());
    if (reply->header.responseCode() != 0) {
        return ovelund::fail("no certificate served for " + provider_.name + ": response code " +
                             std::to_string(reply->header.responseCode()));
    }
    std::vector<dns::Bytes> records;
    for (const dns::Record& record : reply->answers) {
        if (record.type != dns::RecordType::TXT) continue;
        auto strings = dns::readStringsData(record.data);
        if (!strings) return std::unexpected(strings.error());
        dns::Bytes joined;
        for (const std::string& part : *strings) joined.insert(joined.end(), part.begin(), part.end());
        records.push_back(std::move(joined));
    }
    if (records.empty()) return ovelund::fail("no certificate served for " + provider_.name);
    auto certificate = chooseCertificate(records, provider_.publicKey, secondsSince1970());
    if (!certificate) return std::unexpected(certificate.error());
    auto box = DnscryptBox::make(*keys_, *certificate);
    if (!box) return std::unexpected(box.error());
    return std::shared_ptr<const DnscryptBox>(std::move(*box));
}

void DnscryptSession::armWaitTimer()
{
    if (waitTimer_ || waiting_.empty()) return;
    waitTimer_ = loop_.at(waiting_.front().deadline, [this] {
        waitTimer_ = {};
        expireWaiting();
    });
}

void DnscryptSession::expireWaiting()
{
    const Clock::time_point now = loop_.now();
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        PendingQuery expired = std::move(waiting_.front());
        waiting_.pop_front();
        expired.done(std::unexpected(
            Error("dnscrypt certificate: read udp " + serverText() + ": " + std::string(net::timedOutReason))));
    }
    armWaitTimer();
}

void DnscryptSession::start(PendingQuery query)
{
    auto identifier = dns::randomIdentifier();
    if (!identifier) return failFromLoop(loop_, std::move(query.done), identifier.error());
    DnscryptClientNonce nonce{};
    if (auto filled = fillSecureRandom(nonce); !filled) return failFromLoop(loop_, std::move(query.done), filled.error());
    auto socket = connect();
    if (!socket) return failFromLoop(loop_, std::move(query.done), socket.error());

    const dns::Bytes message = dns::buildQuery(query.asked, *identifier);
    dns::Bytes sealed = box_->seal(message, nonce, dnscryptPaddedSize(message.size(), dnscryptMinimumUdpQuery, 0));
    const int fd = socket->descriptor();
    const Clock::time_point now = loop_.now();
    const Clock::duration interval = pacing_.firstInterval();
    const Clock::time_point deadline = query.deadline;
    auto& exchange = exchanges_[fd];
    exchange = std::make_unique<Exchange>(Exchange{std::move(*socket), *identifier, nonce, box_, std::move(sealed),
                                                   std::move(query), now, 1, interval, {}});
    exchange->timer = loop_.at(std::min(now + interval, deadline), [this, fd] { exchangeDue(fd); });
    if (auto sent = send(fd); !sent) {
        // Not from within query(): the exchange ends from the loop.
        loop_.cancel(exchange->timer);
        exchange->timer = loop_.at(now, [this, fd, error = sent.error()]() mutable { fail(fd, std::move(error)); });
    }
}

Status DnscryptSession::send(int fd)
{
    Exchange& exchange = *exchanges_.at(fd);
    auto sent = exchange.socket.tryWrite(exchange.sealed);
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

void DnscryptSession::readReplies(int fd)
{
    Exchange& exchange = *exchanges_.at(fd);
    const std::string peer = net::endpointText(exchange.socket.peer());
    // Left uninitialised: only the bytes received are read.
    std::array<std::uint8_t, dns::maxMessageSize> buffer;
    for (int read = 0; read < readsPerWakeUp; ++read) {
        auto got = exchange.socket.tryReceiveDatagram(buffer);
        if (!got) return fail(fd, wrap("read udp " + peer, got.error()));
        if (!*got) return;
        auto opened = exchange.box->open(std::span<const std::uint8_t>(buffer).first(**got), exchange.nonce);
        if (!opened && opened.error() == DnscryptOpenFailure::notForTheQuery) continue;
        if (!opened && opened.error() == DnscryptOpenFailure::doesNotDecrypt)
            return fail(fd, Error("read udp " + peer + ": reply does not decrypt"));
        if (!opened) return fail(fd, Error("read udp " + peer + ": reply without padding"));
        auto verdict = judgeUdpReply(*opened, exchange.identifier, exchange.query.asked, exchange.socket.peer());
        if (std::holds_alternative<NotTheReply>(verdict)) continue;
        timeoutsInARow_ = 0;
        if (std::holds_alternative<AskOverTcp>(verdict)) return overTcp(fd);
        if (auto* error = std::get_if<Error>(&verdict)) return fail(fd, std::move(*error));
        pacing_.answered(exchange.sentAt, exchange.copies, loop_.now());
        PendingQuery query = finish(fd);
        return query.done(std::move(std::get<dns::Message>(verdict)));
    }
}

void DnscryptSession::exchangeDue(int fd)
{
    Exchange& exchange = *exchanges_.at(fd);
    exchange.timer = {};
    const Clock::time_point now = loop_.now();
    if (now >= exchange.query.deadline) {
        // The resolver may have dropped the certificate: ask for it again.
        if (++timeoutsInARow_ >= timeoutsBeforeRefetch && box_ == exchange.box) box_.reset();
        return fail(fd, Error("read udp " + net::endpointText(exchange.socket.peer()) + ": " +
                              std::string(net::timedOutReason)));
    }
    pacing_.resent(exchange.sentAt, now);
    ++exchange.copies;
    exchange.interval *= 2;
    const Clock::time_point next = exchange.copies < UdpPacing::maxCopies
                                       ? std::min(now + exchange.interval, exchange.query.deadline)
                                       : exchange.query.deadline;
    exchange.timer = loop_.at(next, [this, fd] { exchangeDue(fd); });
    if (auto sent = send(fd); !sent) fail(fd, sent.error());
}

PendingQuery DnscryptSession::finish(int fd)
{
    loop_.unwatch(fd);
    auto found = exchanges_.find(fd);
    loop_.cancel(found->second->timer);
    PendingQuery query = std::move(found->second->query);
    exchanges_.erase(found);
    return query;
}

void DnscryptSession::fail(int fd, Error error)
{
    PendingQuery query = finish(fd);
    query.done(std::unexpected(std::move(error)));
}

void DnscryptSession::overTcp(int fd)
{
    const net::Endpoint server = exchanges_.at(fd)->socket.peer();
    std::shared_ptr<const DnscryptBox> box = exchanges_.at(fd)->box;
    PendingQuery query = finish(fd);
    const std::uint64_t key = ++tcpSequence_;
    tcp_[key] = std::make_unique<DnscryptTcpExchange>(
        loop_, server, std::move(box), std::move(query), [this, key, alive = std::weak_ptr<bool>(alive_)] {
            // Not from within the exchange's own call, and only while the session lives.
            loop_.defer([this, key, alive] {
                if (!alive.expired()) tcp_.erase(key);
            });
        });
}

Result<net::Socket> DnscryptSession::connect() const
{
    std::optional<Error> firstError;
    for (const net::Endpoint& endpoint : endpoints_) {
        auto socket = net::Socket::startConnect(endpoint, net::SocketType::datagram);
        if (socket) return socket;
        if (!firstError) firstError = wrap("connect udp " + net::endpointText(endpoint), socket.error());
    }
    if (!firstError) return ovelund::fail("connect udp " + serverText() + ": no address");
    return std::unexpected(std::move(*firstError));
}

std::string DnscryptSession::serverText() const
{
    return endpoints_.empty() ? provider_.name : net::endpointText(endpoints_.front());
}

}  // namespace ovelund::session
