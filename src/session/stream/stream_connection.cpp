#include "session/stream/stream_connection.h"

#include <algorithm>
#include <utility>

#include "dns/query.h"
#include "net/deadline.h"

namespace ovelund::session {
namespace {

// Read at once from a plain TCP socket: replies to many queries.
constexpr std::size_t socketReadSize = 64 * 1024;
// Room for one TLS record's plaintext.
constexpr std::size_t recordReadSize = 16 * 1024;

Error timedOut(std::string context) { return Error(std::move(context) + ": " + std::string(net::timedOutReason)); }

}  // namespace

StreamConnection::StreamConnection(const StreamSettings& settings, Owner& owner, std::uint32_t group)
    : settings_(settings), owner_(owner), record_{group, 0, 0}
{
    settings_.loop.defer([this, alive = alive_] {
        if (*alive) connectNext();
    });
}

StreamConnection::~StreamConnection()
{
    *alive_ = false;
    settings_.loop.cancel(timer_);
    if (socket_) {
        settings_.loop.unwatch(socket_->descriptor());
        if (tls_ && phase_ == Phase::open) tls_->close();
    }
}

void StreamConnection::join(StreamQuery query)
{
    ++record_.carried;
    const Clock::time_point now = settings_.loop.now();
    if (!query.deadlineFixed) {
        if (phase_ == Phase::connecting) {
            query.query.deadline = deadlineAfter(now, settings_.limits.timeout);
        } else {
            query.query.deadline = deadlineAfter(now, tls::tlsSessionLimit);
            query.deadlineFixed = true;
        }
    }
    armBy(query.query.deadline);
    if (phase_ != Phase::open) {
        starting_.push_back(std::move(query));
        return;
    }
    send(std::move(query.query));
    scheduleFlush();
}

std::string StreamConnection::context(std::string_view operation) const
{
    return std::string(operation) + " " + peer_;
}

std::string StreamConnection::attempted() const
{
    const auto& endpoints = settings_.endpoints;
    return endpoint_ < endpoints.size() ? net::endpointText(endpoints[endpoint_]) : dns::serverText(settings_.server);
}

void StreamConnection::connectNext()
{
    const auto& endpoints = settings_.endpoints;
    for (; endpoint_ < endpoints.size(); ++endpoint_) {
        auto socket = net::Socket::startConnect(endpoints[endpoint_], net::SocketType::stream);
        if (socket) {
            socket_ = std::move(*socket);
            settings_.loop.watch(socket_->descriptor(), net::Ready::write, [this](net::Ready ready) { onReady(ready); });
            interest_ = net::Ready::write;
            return;
        }
        if (!firstFailure_) firstFailure_ = wrap("connect tcp " + net::endpointText(endpoints[endpoint_]), socket.error());
    }
    if (!firstFailure_) firstFailure_ = Error("connect tcp " + dns::serverText(settings_.server) + ": no address");
    end(Ending::neverOpened, *firstFailure_);
}

void StreamConnection::finishConnecting()
{
    Status made = socket_->finishConnect();
    if (made) made = socket_->sendWithoutDelay();
    if (!made) {
        if (!firstFailure_) {
            firstFailure_ = wrap("connect tcp " + net::endpointText(socket_->peer()), made.error());
        }
        settings_.loop.unwatch(socket_->descriptor());
        socket_.reset();
        ++endpoint_;
        return connectNext();
    }

    const bool overTls = settings_.roots != nullptr;
    peer_ = (overTls ? "tls " : "tcp ") + net::endpointText(socket_->peer());
    // From here on the session limit bounds the queries that waited for the
    // connection to be made.
    const Clock::time_point now = settings_.loop.now();
    for (StreamQuery& query : starting_) {
        if (query.deadlineFixed) continue;
        query.query.deadline = deadlineAfter(now, tls::tlsSessionLimit);
        query.deadlineFixed = true;
    }
    if (!overTls) return openForQueries();

    auto stream = tls::TlsStream::start(*socket_, settings_.server, *settings_.roots);
    if (!stream) return end(Ending::neverOpened, wrap(context("handshake"), stream.error()));
    tls_ = std::move(*stream);
    phase_ = Phase::handshaking;
    rearm();
    continueHandshake();
}

void StreamConnection::continueHandshake()
{
    auto step = tls_->handshake();
    if (!step) return end(Ending::neverOpened, wrap(context("handshake"), step.error()));
    if (*step) return watchFor(**step);
    openForQueries();
}

void StreamConnection::openForQueries()
{
    phase_ = Phase::open;
    std::vector<StreamQuery> joined;
    joined.swap(starting_);
    for (StreamQuery& query : joined) send(std::move(query.query));
    if (outstanding_.empty()) idleSince_ = settings_.loop.now();
    rearm();
    flush();
    if (phase_ == Phase::open) updateInterest();
}

void StreamConnection::onReady(net::Ready ready)
{
    switch (phase_) {
    case Phase::connecting:
        return finishConnecting();
    case Phase::handshaking:
        return continueHandshake();
    case Phase::open:
        if (writeWaitsFor_ && has(ready, *writeWaitsFor_)) flush();
        if (phase_ == Phase::open && has(ready, readWaitsFor_)) readReplies();
        return;
    case Phase::ended:
        return;
    }
}

void StreamConnection::send(PendingQuery query)
{
    // Built before the identifier is drawn, as the query moves into the
    // table that draws it.
    dns::Bytes message = dns::buildQuery(query.asked, 0);
    auto identifier = outstanding_.add(std::move(query));
    if (!identifier) {
        // Not from within the session's query(): the query fails from the loop.
        return failFromLoop(settings_.loop, std::move(query.done), identifier.error());
    }
    identifiersXor_ ^= *identifier;
    dns::setIdentifier(message, *identifier);
    appendFrame(unsent_, message);
}

void StreamConnection::scheduleFlush()
{
    // One write for every frame added before the loop comes round; none
    // while the socket has no room.
    if (flushScheduled_ || writeWaitsFor_) return;
    flushScheduled_ = true;
    settings_.loop.defer([this, alive = alive_] {
        if (!*alive) return;
        flushScheduled_ = false;
        flush();
    });
}

void StreamConnection::flush()
{
    if (phase_ != Phase::open || sentUpTo_ == unsent_.size()) return;
    const std::span<const std::uint8_t> rest = std::span<const std::uint8_t>(unsent_).subspan(sentUpTo_);
    std::size_t written = 0;
    writeWaitsFor_.reset();
    if (tls_) {
        auto progress = tls_->write(rest);
        if (!progress) return end(Ending::broken, wrap(context("write"), progress.error()));
        written = progress->bytes;
        writeWaitsFor_ = progress->waitFor;
    } else {
        auto sent = socket_->tryWrite(rest);
        if (!sent) return end(Ending::broken, wrap(context("write"), sent.error()));
        written = *sent;
        if (written < rest.size()) writeWaitsFor_ = net::Ready::write;
    }
    sentUpTo_ += written;
    if (sentUpTo_ == unsent_.size()) {
        unsent_.clear();
        sentUpTo_ = 0;
    } else if (sentUpTo_ >= unsent_.size() / 2) {
        // What is left stays first for the next write, and the buffer the
        // size of what waits.
        unsent_.erase(unsent_.begin(), unsent_.begin() + static_cast<std::ptrdiff_t>(sentUpTo_));
        sentUpTo_ = 0;
    }
    updateInterest();
}

void StreamConnection::readReplies()
{
    for (;;) {
        const std::span<std::uint8_t> room = replies_.room(tls_ ? recordReadSize : socketReadSize);
        std::size_t got = 0;
        bool ended = false;
        std::optional<net::Ready> waitFor;
        if (tls_) {
            auto progress = tls_->read(room);
            if (!progress) return end(Ending::broken, wrap(context("read"), progress.error()));
            got = progress->bytes;
            ended = progress->ended;
            waitFor = progress->waitFor;
        } else {
            auto read = socket_->tryRead(room);
            if (!read) return end(Ending::broken, wrap(context("read"), read.error()));
            if (!*read) {
                waitFor = net::Ready::read;
            } else {
                got = **read;
                ended = got == 0;
            }
        }
        replies_.filled(got);
        if (!takeReplies()) return;
        if (ended) return endOfStream();
        if (waitFor) {
            readWaitsFor_ = *waitFor;
            return updateInterest();
        }
        // A short read has emptied the socket: the loop says when more comes.
        if (!tls_ && got < room.size()) return;
    }
}

bool StreamConnection::takeReplies()
{
    while (auto frame = replies_.next()) {
        if (!takeReply(*frame)) return false;
    }
    return true;
}

bool StreamConnection::takeReply(std::span<const std::uint8_t> frame)
{
    auto message = dns::parseMessage(frame);
    if (!message) return fault(wrap(context("read") + ": invalid reply", message.error()));
    auto taken = outstanding_.takeReply(*message);
    if (!taken) {
        if (taken.error() == Mismatch::answeredAlready) return true;
        if (taken.error() == Mismatch::unknownIdentifier && anyExpired_) return true;
        return fault(mismatch(taken.error(), message->header.identifier));
    }
    identifiersXor_ ^= message->header.identifier;
    ++record_.answered;
    if (outstanding_.empty()) idleSince_ = settings_.loop.now();
    owner_.roomFreed(*this);
    taken->done(std::move(*message));
    return phase_ == Phase::open;
}

Error StreamConnection::mismatch(Mismatch kind, std::uint16_t identifier) const
{
    const std::string start = context("read") + ": ";
    const std::string number = std::to_string(identifier);
    switch (kind) {
    case Mismatch::notAResponse:
        return Error(start + "message with identifier " + number + " is not a response");
    case Mismatch::otherQuestion:
        return Error(start + "reply with identifier " + number + " asks another question");
    case Mismatch::unknownIdentifier:
    case Mismatch::answeredAlready:
        break;
    }
    if (outstanding_.size() == 1) {
        return Error(start + "reply identifier " + number + " does not match the query's " +
                     std::to_string(identifiersXor_));
    }
    return Error(start + "reply identifier " + number + " matches none of the " +
                 std::to_string(outstanding_.size()) + " queries outstanding");
}

bool StreamConnection::fault(Error error)
{
    std::vector<PendingQuery> alone;
    if (outstanding_.size() == 1) alone = outstanding_.takeAll();
    end(Ending::broken, error);
    for (PendingQuery& query : alone) query.done(std::unexpected(error));
    return false;
}

void StreamConnection::endOfStream()
{
    if (outstanding_.empty()) return end(Ending::serverClosed, std::nullopt);
    end(Ending::serverClosed, Error(context("read") + ": connection closed before the whole reply arrived"));
}

void StreamConnection::end(Ending kind, std::optional<Error> error)
{
    phase_ = Phase::ended;
    *alive_ = false;
    settings_.loop.cancel(timer_);
    if (socket_) settings_.loop.unwatch(socket_->descriptor());
    tls_.reset();
    socket_.reset();

    StreamEnding ending{kind, {}, std::move(starting_), std::move(error), record_};
    starting_.clear();
    for (PendingQuery& query : outstanding_.takeAll()) {
        ending.sent.push_back(StreamQuery{std::move(query), true});
    }
    owner_.ended(*this, std::move(ending));
}

void StreamConnection::retire()
{
    if (phase_ != Phase::open || !outstanding_.empty()) return;
    if (tls_) tls_->close();
    end(Ending::idle, std::nullopt);
}

void StreamConnection::onTimer()
{
    timer_ = {};
    const Clock::time_point now = settings_.loop.now();
    if (phase_ == Phase::open) return expireOutstanding(now);
    expireStarting(now);
}

void StreamConnection::expireStarting(Clock::time_point now)
{
    std::vector<PendingQuery> expired;
    std::erase_if(starting_, [&](StreamQuery& query) {
        if (query.query.deadline > now) return false;
        expired.push_back(std::move(query.query));
        return true;
    });
    const Error error = phase_ == Phase::handshaking ? timedOut(context("handshake"))
                        : firstFailure_            ? *firstFailure_
                                                   : timedOut("connect tcp " + attempted());
    // An attempt that nobody waits for any more is given up.
    if (starting_.empty()) {
        end(Ending::idle, std::nullopt);
    } else {
        rearm();
        if (!expired.empty()) owner_.roomFreed(*this);
    }
    for (PendingQuery& query : expired) query.done(std::unexpected(error));
}

void StreamConnection::expireOutstanding(Clock::time_point now)
{
    std::vector<PendingQuery> expired = outstanding_.takeExpired(now);
    if (!expired.empty()) {
        anyExpired_ = true;
        if (outstanding_.empty()) idleSince_ = now;
    }
    if (outstanding_.empty() && now - idleSince_ >= idleConnectionLimit) {
        if (tls_) tls_->close();
        return end(Ending::idle, std::nullopt);
    }
    rearm();
    if (!expired.empty()) owner_.roomFreed(*this);
    const Error error = timedOut(context("read"));
    for (PendingQuery& query : expired) query.done(std::unexpected(error));
}

void StreamConnection::watchFor(net::Ready interest)
{
    if (interest_ == interest) return;
    settings_.loop.change(socket_->descriptor(), interest);
    interest_ = interest;
}

void StreamConnection::updateInterest()
{
    watchFor(writeWaitsFor_ ? readWaitsFor_ | *writeWaitsFor_ : readWaitsFor_);
}

void StreamConnection::armBy(Clock::time_point when)
{
    // A timer that comes earlier stays: when it finds nothing due, it is set
    // again for what is.
    if (timer_ && timer_.at <= when) return;
    settings_.loop.cancel(timer_);
    timer_ = settings_.loop.at(when, [this] { onTimer(); });
}

void StreamConnection::rearm()
{
    std::optional<Clock::time_point> next;
    if (phase_ == Phase::open) {
        next = outstanding_.nearestDeadline();
        if (!next) next = idleSince_ + std::chrono::duration_cast<Clock::duration>(idleConnectionLimit);
    } else {
        for (const StreamQuery& query : starting_) {
            if (!next || query.query.deadline < *next) next = query.query.deadline;
        }
    }
    settings_.loop.cancel(timer_);
    if (next) timer_ = settings_.loop.at(*next, [this] { onTimer(); });
}

}  // namespace ovelund::session
