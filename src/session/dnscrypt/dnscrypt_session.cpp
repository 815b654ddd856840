/*
 * Answers DNS queries through a DNSCrypt resolver over UDP, on an event loop. Queries wait in
 * waiting_ until a certificate has been fetched over plain DNS and made into box_; then each is
 * sealed under a nonce of its own and becomes an entry of exchanges_, found again by the nonce its
 * reply carries. Entries name their socket by its index in channels_, and wakes_ brings each back
 * for its next copy or its timeout. A truncated answer moves the query to a TCP exchange. A
 * query's `done` may start further queries, so entries and queues are updated before it is called.
 */
#include "session/dnscrypt/dnscrypt_session.h"

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "base/secure_random.h"
#include "dns/query.h"
#include "dns/rdata.h"
#include "net/deadline.h"
#include "session/udp/reply_match.h"

namespace ovelund::session {
namespace {

// Datagrams read from one socket per wake-up, as over plain UDP.
constexpr int readsPerWakeUp = 16;
// Queries in a row without a reply after which the certificate is asked
// for again: the resolver may have moved on to another.
constexpr unsigned timeoutsBeforeRefetch = 3;

// Wall-clock time, as the certificate's validity is given in it; deadlines go by the loop's clock
// instead.
std::uint32_t secondsSince1970()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The plain DNS server the certificate is asked of.
dns::ServerAddress plainServer(const std::vector<net::Endpoint>& endpoints)
{
    dns::ServerAddress server;
    // front() is undefined on an empty vector, so without endpoints the server keeps its defaults.
    if (endpoints.empty()) return server;
    const net::Endpoint& first = endpoints.front();
    server.literal = first.address;
    server.port = first.port;
    server.host = first.address.isIpv4 ? formatIpv4(first.address.ipv4()) : formatIpv6(first.address.bytes);
    return server;
}

}  // namespace

// plain_ reads the member endpoints_, since the parameter has been moved from by then. Members are
// initialised in the order of their declaration, so endpoints_ must stay declared before plain_.
// The certificate queries get a pacing of their own, apart from pacing_, which paces the sealed
// ones.
DnscryptSession::DnscryptSession(net::Loop& loop, DnscryptProvider provider, std::vector<net::Endpoint> endpoints,
                                 const Limits& limits, std::unique_ptr<DnscryptKeyPair> keys)
    : loop_(loop),
      provider_(std::move(provider)),
      endpoints_(std::move(endpoints)),
      limits_(limits),
      keys_(std::move(keys)),
      plain_(loop, plainServer(endpoints_), endpoints_, limits, std::make_shared<UdpPacing>()),
      wakes_(loop, [this](const DnscryptClientNonce& nonce, Clock::time_point now) { exchangeDue(nonce, now); })
{
}

DnscryptSession::~DnscryptSession()
{
    // The loop's callbacks hold `this`, so the watches and the timer have to go before the session
    // does. An empty slot is a socket that failed and was unwatched then.
    for (const auto& channel : channels_) {
        if (channel) loop_.unwatch(channel->socket.descriptor());
    }
    loop_.cancel(waitTimer_);
}

std::size_t DnscryptSession::NonceHash::operator()(const DnscryptClientNonce& nonce) const
{
    // The nonces in the table are drawn at random, so their first bytes serve as the hash without
    // further mixing. memcpy, because the array need not be aligned for a size_t.
    std::size_t hash = 0;
    std::memcpy(&hash, nonce.data(), sizeof hash);
    return hash;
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
    PendingQuery pending{question, std::move(*asked), deadline, {}, std::move(done)};
    // A box past its certificate's end is dropped here, when a query needs it, and not by a timer.
    // The last valid second still counts, as in chooseCertificate(). Exchanges under way hold the
    // box themselves and are not touched.
    if (box_ && secondsSince1970() > box_->validUntil()) box_.reset();
    if (box_) return start(std::move(pending));
    // Queued before the timer is armed, which reads the front of the queue.
    waiting_.push_back(std::move(pending));
    armWaitTimer();
    // One fetch serves all that wait: queries that come while it runs only join the queue.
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
    // Taken out first: a `done` below may call query(), which appends to waiting_ and may start
    // another fetch, and would upset a loop over the member. The clear() is there because a
    // moved-from deque need not be empty.
    std::deque<PendingQuery> waited = std::move(waiting_);
    waiting_.clear();
    if (box) box_ = std::move(*box);
    // From here on the deadline of a started query is kept by its exchange. After a failure each
    // waiting query gets the same cause, and the next query() fetches anew.
    for (PendingQuery& query : waited) {
        if (!box) {
            query.done(std::unexpected(wrap("dnscrypt certificate", box.error())));
        } else {
            start(std::move(query));
        }
    }
}

// Changes nothing in the session: the caller decides what to do with the box or the error.
Result<std::shared_ptr<const DnscryptBox>> DnscryptSession::boxFrom(Result<dns::Message> reply) const
{
    if (!reply) return std::unexpected(reply.error());
    if (reply->header.responseCode() != 0) {
        return ovelund::fail("no certificate served for " + provider_.name + ": response code " +
                             std::to_string(reply->header.responseCode()));
    }
    std::vector<dns::Bytes> records;
    for (const dns::Record& record : reply->answers) {
        // The answer section can hold other types too, such as a CNAME that leads to the records.
        if (record.type != dns::RecordType::TXT) continue;
        auto strings = dns::readStringsData(record.data);
        if (!strings) return std::unexpected(strings.error());
        // A TXT string holds at most 255 bytes, so a longer certificate comes in several, to be
        // joined in order with nothing between them.
        dns::Bytes joined;
        for (const std::string& part : *strings) joined.insert(joined.end(), part.begin(), part.end());
        records.push_back(std::move(joined));
    }
    if (records.empty()) return ovelund::fail("no certificate served for " + provider_.name);
    auto certificate = chooseCertificate(records, provider_.publicKey, secondsSince1970());
    if (!certificate) return std::unexpected(certificate.error());
    auto box = DnscryptBox::make(*keys_, *certificate);
    if (!box) return std::unexpected(box.error());
    // Shared, so that exchanges can go on using the box after the session has replaced it.
    return std::shared_ptr<const DnscryptBox>(std::move(*box));
}

void DnscryptSession::armWaitTimer()
{
    // One timer is enough: every query gets the same timeout and joins at the back, so the front
    // is the first to expire.
    if (waitTimer_ || waiting_.empty()) return;
    waitTimer_ = loop_.at(waiting_.front().deadline, [this] {
        // Cleared before expireWaiting(), whose call to armWaitTimer() would otherwise take the
        // spent timer for a running one and arm nothing.
        waitTimer_ = {};
        expireWaiting();
    });
}

void DnscryptSession::expireWaiting()
{
    const Clock::time_point now = loop_.now();
    while (!waiting_.empty() && waiting_.front().deadline <= now) {
        // Removed before its `done` runs, which may add to the queue. The fetch itself goes on,
        // and a certificate that comes later still serves later queries.
        PendingQuery expired = std::move(waiting_.front());
        waiting_.pop_front();
        expired.done(std::unexpected(
            Error("dnscrypt certificate: read udp " + serverText() + ": " + std::string(net::timedOutReason))));
    }
    armWaitTimer();
}

// Identifier, nonce and socket are settled before anything is recorded, so a failure among them
// leaves no exchange to undo.
void DnscryptSession::start(PendingQuery query)
{
    auto identifier = dns::randomIdentifier();
    if (!identifier) return failFromLoop(loop_, std::move(query.done), identifier.error());
    DnscryptClientNonce nonce{};
    // A nonce taken by a query still waiting (as good as never) is drawn again.
    do {
        if (auto filled = fillSecureRandom(nonce); !filled) return failFromLoop(loop_, std::move(query.done), filled.error());
    } while (exchanges_.contains(nonce));
    auto channel = channelWithRoom();
    if (!channel) return failFromLoop(loop_, std::move(query.done), channel.error());

    const dns::Bytes message = dns::buildQuery(query.asked, *identifier);
    // With no extra blocks, the size depends on the query's length alone: up to 255 bytes it is
    // padded to 256.
    dns::Bytes sealed = box_->seal(message, nonce, dnscryptPaddedSize(message.size(), dnscryptMinimumUdpQuery, 0));
    // Kept aside, as the query is moved into the exchange below.
    const Clock::time_point deadline = query.deadline;
    const UdpCopies copies(pacing_, loop_.now(), *identifier);
    // The exchange keeps the sealed bytes, so that later copies are the same datagram under the
    // same nonce, and the box, so that its reply still opens once the session has another.
    const auto exchange =
        exchanges_.try_emplace(nonce, Exchange{*channel, *identifier, box_, std::move(sealed), std::move(query), copies})
            .first;
    // Given back in finish().
    ++channels_[*channel]->out;
    // Set whether or not the datagram gets out at once, so a query that is stuck in the socket's
    // queue still times out.
    wakes_.at(copies.firstDue(deadline), nonce);
    if (auto sent = send(exchange); !sent) {
        // Not from within query(): the socket's queries end from the loop.
        loop_.defer([this, alive = std::weak_ptr<bool>(alive_), nonce, error = sent.error()] {
            // Checked before any member is used, for the session may be gone by now. The exchange
            // is then looked up afresh, as it may have ended too; if not, all queries on its
            // socket fail with it.
            if (alive.expired()) return;
            if (auto found = exchanges_.find(nonce); found != exchanges_.end()) channelFailed(found->second.channel, error);
        });
    }
}

Result<std::size_t> DnscryptSession::channelWithRoom()
{
    std::optional<std::size_t> free;
    // Takes the first socket with room and remembers the first empty slot. Slots are not erased
    // when a socket fails, because exchanges and watch callbacks refer to the others by index.
    for (std::size_t index = 0; index < channels_.size(); ++index) {
        if (!channels_[index]) {
            free = free.value_or(index);
        } else if (channels_[index]->out < queriesPerSocket) {
            return index;
        }
    }
    auto socket = connect();
    if (!socket) return std::unexpected(socket.error());
    // With slots {full, empty, full} the new socket goes to index 1; with {full, full} the vector
    // grows and it goes to 2.
    const std::size_t index = free.value_or(channels_.size());
    if (index == channels_.size()) channels_.emplace_back();
    channels_[index] = std::make_unique<Channel>(Channel{std::move(*socket), 0, {}});
    // Captures the index and not the channel, which may be replaced in its slot.
    loop_.watch(channels_[index]->socket.descriptor(), net::Ready::read, [this, index](net::Ready ready) {
        if (net::has(ready, net::Ready::write)) sendQueued(index);
        // Unless the socket failed meanwhile (a socket made since in its place is read all the same).
        if (net::has(ready, net::Ready::read) && channels_[index]) readReplies(index);
    });
    return index;
}

Result<net::Socket> DnscryptSession::connect() const
{
    // The endpoints are tried in order, and if none works the first one's error is returned.
    // Connecting a datagram socket sends nothing, so success does not mean that the server
    // answers.
    std::optional<Error> firstError;
    for (const net::Endpoint& endpoint : endpoints_) {
        auto socket = net::Socket::startConnect(endpoint, net::SocketType::datagram);
        if (socket) return socket;
        if (!firstError) firstError = wrap("connect udp " + net::endpointText(endpoint), socket.error());
    }
    if (!firstError) return ovelund::fail("connect udp " + serverText() + ": no address");
    return std::unexpected(std::move(*firstError));
}

Status DnscryptSession::send(Exchanges::iterator exchange)
{
    // An earlier copy still waits in the socket's queue; a second entry would send the same bytes
    // twice in a row.
    if (exchange->second.unsent) return {};
    Channel& channel = *channels_[exchange->second.channel];
    // With others queued, this one goes behind them without a try, which keeps the order.
    if (channel.unsent.empty()) {
        auto sent = channel.socket.tryWrite(exchange->second.sealed);
        if (!sent) return ovelund::fail("write udp " + net::endpointText(channel.socket.peer()), sent.error());
        if (*sent != 0) return {};
        // The socket's buffer is full: send once it has room.
        loop_.change(channel.socket.descriptor(), net::Ready::read | net::Ready::write);
    }
    // The nonce and not an iterator: the exchange may end while it is queued, and sendQueued()
    // then skips it.
    channel.unsent.push_back(exchange->first);
    exchange->second.unsent = true;
    return {};
}

void DnscryptSession::sendQueued(std::size_t index)
{
    Channel& channel = *channels_[index];
    while (!channel.unsent.empty()) {
        const auto found = exchanges_.find(channel.unsent.front());
        if (found == exchanges_.end()) {
            channel.unsent.pop_front();
            continue;
        }
        auto sent = channel.socket.tryWrite(found->second.sealed);
        // channelFailed() destroys the channel, so `channel` must not be used after it.
        if (!sent) return channelFailed(index, wrap("write udp " + peerText(index), sent.error()));
        // Full again: the entry stays at the front, and the socket stays watched for writing.
        if (*sent == 0) return;
        channel.unsent.pop_front();
        found->second.unsent = false;
    }
    // Reached only with the queue empty; send() asks for write readiness again the next time the
    // buffer is full.
    loop_.change(channel.socket.descriptor(), net::Ready::read);
}

void DnscryptSession::readReplies(std::size_t index)
{
    // Left uninitialised: only the bytes received are read.
    std::array<std::uint8_t, dns::maxMessageSize> buffer;
    // Bounded, so that one busy socket cannot keep the loop from its other work.
    for (int read = 0; read < readsPerWakeUp; ++read) {
        Channel& channel = *channels_[index];
        auto got = channel.socket.tryReceiveDatagram(buffer);
        if (!got) return channelFailed(index, wrap("read udp " + peerText(index), got.error()));
        // No datagram left. An empty datagram is something else: it has a size, zero, and is
        // dropped for want of a nonce.
        if (!*got) return;
        const auto datagram = std::span<const std::uint8_t>(buffer).first(**got);
        const auto nonce = dnscryptReplyNonce(datagram);
        if (!nonce) continue;
        // A nonce of no query still waiting: a reply to a copy of one answered already, or noise.
        const auto found = exchanges_.find(*nonce);
        if (found == exchanges_.end()) continue;
        Exchange& exchange = found->second;
        // Opened with the box the query was sealed with, which need not be box_ any more.
        auto opened = exchange.box->open(datagram, found->first);
        if (!opened && opened.error() == DnscryptOpenFailure::notForTheQuery) continue;
        if (!opened) {
            // With notForTheQuery dealt with above, whatever is not doesNotDecrypt is badPadding.
            const bool decrypted = opened.error() != DnscryptOpenFailure::doesNotDecrypt;
            fail(found, Error("read udp " + peerText(index) +
                              (decrypted ? ": reply without padding" : ": reply does not decrypt")));
            continue;
        }
        auto verdict = judgeUdpReply(*opened, exchange.identifier, exchange.query.asked, channel.socket.peer());
        // Decrypted, but not the answer to this question: the query goes on waiting.
        if (std::holds_alternative<NotTheReply>(verdict)) continue;
        // Any reply to the query, an error included, shows that the resolver still accepts the
        // certificate, so the count towards a new fetch starts over.
        timeoutsInARow_ = 0;
        if (std::holds_alternative<AskOverTcp>(verdict)) {
            overTcp(found);
            continue;
        }
        if (auto* error = std::get_if<Error>(&verdict)) {
            fail(found, std::move(*error));
            continue;
        }
        // Before finish(), which erases the entry that `exchange` refers to.
        exchange.copies.answered(pacing_, loop_.now());
        PendingQuery query = finish(found);
        query.done(std::move(std::get<dns::Message>(verdict)));
    }
}

void DnscryptSession::channelFailed(std::size_t index, const Error& error)
{
    // Unwatched while the descriptor is still open: once closed, its number may be given to
    // another socket.
    loop_.unwatch(channels_[index]->socket.descriptor());
    channels_[index].reset();
    std::vector<DnscryptClientNonce> sentFromIt;
    for (const auto& [nonce, exchange] : exchanges_) {
        if (exchange.channel == index) sentFromIt.push_back(nonce);
    }
    // One at a time: each `done` may start queries, and change the table.
    for (const DnscryptClientNonce& nonce : sentFromIt) {
        if (auto found = exchanges_.find(nonce); found != exchanges_.end()) fail(found, error);
    }
}

void DnscryptSession::exchangeDue(const DnscryptClientNonce& nonce, Clock::time_point now)
{
    const auto found = exchanges_.find(nonce);
    // Wakes are not taken back when an exchange ends, so one may come for a nonce that is gone.
    if (found == exchanges_.end()) return;
    Exchange& exchange = found->second;
    if (now >= exchange.query.deadline) {
        // The resolver may have dropped the certificate: ask for it again.
        if (++timeoutsInARow_ >= timeoutsBeforeRefetch && box_ == exchange.box) box_.reset();
        return fail(found, Error("read udp " + peerText(exchange.channel) + ": " + std::string(net::timedOutReason)));
    }
    // The next wake is set before the copy is sent, as a failed send ends the exchange.
    wakes_.at(exchange.copies.sendAgain(pacing_, now, exchange.query.deadline), nonce);
    if (auto sent = send(found); !sent) channelFailed(exchange.channel, sent.error());
}

// The only place where an entry leaves the table. The query is moved out before the erase and
// handed back, so that the caller runs its `done` when the exchange no longer exists.
PendingQuery DnscryptSession::finish(Exchanges::iterator exchange)
{
    if (const auto& channel = channels_[exchange->second.channel]) --channel->out;
    PendingQuery query = std::move(exchange->second.query);
    exchanges_.erase(exchange);
    return query;
}

void DnscryptSession::fail(Exchanges::iterator exchange, Error error)
{
    PendingQuery query = finish(exchange);
    query.done(std::unexpected(std::move(error)));
}

void DnscryptSession::overTcp(Exchanges::iterator exchange)
{
    // The peer and the box are copied before finish() erases the entry. TCP goes to the same
    // endpoint, under the same certificate, as the truncated reply came from.
    const net::Endpoint server = channels_[exchange->second.channel]->socket.peer();
    std::shared_ptr<const DnscryptBox> box = exchange->second.box;
    PendingQuery query = finish(exchange);
    // A number names the exchange in the callback, which can then ask for its removal without
    // holding a pointer to it.
    const std::uint64_t key = ++tcpSequence_;
    tcp_[key] = std::make_unique<DnscryptTcpExchange>(
        loop_, server, std::move(box), std::move(query), [this, key, alive = std::weak_ptr<bool>(alive_)] {
            // Not from within the exchange's own call, and only while the session lives.
            loop_.defer([this, key, alive] {
                if (!alive.expired()) tcp_.erase(key);
            });
        });
}

// Falls back on the configured server when the slot is empty, so an error can be worded without
// the socket.
std::string DnscryptSession::peerText(std::size_t index) const
{
    const auto& channel = channels_[index];
    return channel ? net::endpointText(channel->socket.peer()) : serverText();
}

// The provider's name stands in when there is no endpoint to print.
std::string DnscryptSession::serverText() const
{
    return endpoints_.empty() ? provider_.name : net::endpointText(endpoints_.front());
}

}  // namespace ovelund::session
