// The queries of one stream connection: joining, framed on the way out,
// their replies taken and checked, and their deadlines and the idle limit.
#include "session/stream/stream_connection.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dns/message.h"
#include "dns/query.h"
#include "dns/wire.h"
#include "net/deadline.h"
#include "tls/tls_stream.h"

namespace ovelund::session {

StreamConnection::StreamConnection(const StreamSettings& settings, Owner& owner, std::uint32_t group)
    : settings_(settings), owner_(owner), record_{group, 0, 0},
      link_(settings.loop, settings.server, settings.endpoints, settings.roots, *this)
{
}

StreamConnection::~StreamConnection() { settings_.loop.cancel(timer_); }

void StreamConnection::join(StreamQuery query)
{
    ++record_.carried;
    const Clock::time_point now = settings_.loop.now();
    // While the connection is being made the deadline is provisional, and connectionMade()
    // replaces it. After that phase it is fixed at once by the TLS session limit. A query sent
    // again arrives with its deadline fixed and keeps it, so that moving between connections wins
    // it no extra time.
    if (!query.deadlineFixed) {
        if (link_.phase() == StreamLink::Phase::connecting) {
            query.query.deadline = deadlineAfter(now, settings_.limits.timeout);
        } else {
            query.query.deadline = deadlineAfter(now, tls::tlsSessionLimit);
            query.deadlineFixed = true;
        }
    }
    armBy(query.query.deadline);
    if (link_.phase() != StreamLink::Phase::open) {
        starting_.push_back(std::move(query));
        return;
    }
    send(std::move(query.query));
    link_.flushSoon();
}

void StreamConnection::connectionMade()
{
    // From here on the session limit bounds the queries that waited for the
    // connection to be made.
    const Clock::time_point now = settings_.loop.now();
    for (StreamQuery& query : starting_) {
        if (query.deadlineFixed) continue;
        query.query.deadline = deadlineAfter(now, tls::tlsSessionLimit);
        query.deadlineFixed = true;
    }
    rearm();
}

void StreamConnection::opened()
{
    // Swapped out first, so that starting_ is empty from here on and a later end() hands these
    // queries over as sent, not as still waiting.
    std::vector<StreamQuery> joined;
    joined.swap(starting_);
    for (StreamQuery& query : joined) send(std::move(query.query));
    if (outstanding_.empty()) idleSince_ = settings_.loop.now();
    rearm();
}

void StreamConnection::failed(Error why)
{
    const bool wasOpen = link_.phase() == StreamLink::Phase::open;
    end(wasOpen ? Ending::broken : Ending::neverOpened, std::move(why));
}

void StreamConnection::send(PendingQuery query)
{
    // Built before the identifier is drawn, as the query moves into the
    // table that draws it.
    dns::Bytes message = dns::buildQuery(query.asked, 0);
    // Stamped before the query moves into the table; takeReply() measures the round trip from it.
    query.sentAt = record_.lastTraffic = settings_.loop.now();
    auto identifier = outstanding_.add(std::move(query));
    if (!identifier) {
        // Not from within the session's query(): the query fails from the loop.
        return failFromLoop(settings_.loop, std::move(query.done), identifier.error());
    }
    // Holds the XOR of the outstanding identifiers, from which mismatch() names the last one left:
    // 7 and 9 give 14, and the reply to 9 brings it back to 7. Expiry does not take identifiers
    // out, but from then on unknown ones are passed over and that message is not reached.
    identifiersXor_ ^= *identifier;
    dns::setIdentifier(message, *identifier);
    dns::Bytes frame;
    appendFrame(frame, message);
    link_.queue(frame);
}

void StreamConnection::readable()
{
    for (;;) {
        auto read = link_.read(replies_.room(link_.readSize()));
        if (!read) return end(Ending::broken, std::move(read.error()));
        if (read->bytes > 0) record_.lastTraffic = settings_.loop.now();
        replies_.filled(read->bytes);
        // Replies are taken before the end of the stream is judged, as the last ones may arrive
        // together with it. False means that the connection is no longer open, so reading stops.
        if (!takeReplies()) return;
        if (read->ended) return endOfStream();
        if (!read->more) return;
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
    if (!message) return fault(wrap(link_.context("read") + ": invalid reply", message.error()));
    auto taken = outstanding_.takeReply(*message);
    if (!taken) {
        if (taken.error() == Mismatch::answeredAlready) return true;
        // Once a query has expired here, an unknown identifier is taken for its late reply and
        // does not end the connection under the other queries.
        if (taken.error() == Mismatch::unknownIdentifier && anyExpired_) return true;
        return fault(mismatch(taken.error(), message->header.identifier));
    }
    identifiersXor_ ^= message->header.identifier;
    ++record_.answered;
    const Clock::time_point now = settings_.loop.now();
    if (outstanding_.empty()) idleSince_ = now;
    // The owner hears of the room before done runs. Should either call end this connection, the
    // phase test below stops the reading.
    owner_.roomFreed(*this, now - taken->sentAt);
    taken->done(std::move(*message));
    return link_.phase() == StreamLink::Phase::open;
}

Error StreamConnection::mismatch(Mismatch kind, std::uint16_t identifier) const
{
    const std::string start = link_.context("read") + ": ";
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
    // A sole outstanding query is the one the bad reply must be for, so it fails with the error
    // itself; taken out before end(), it is missing from the ending's sent list. With several
    // outstanding it is unknown which is meant, and all of them go to the owner.
    if (outstanding_.size() == 1) alone = outstanding_.takeAll();
    end(Ending::broken, error);
    for (PendingQuery& query : alone) query.done(std::unexpected(error));
    return false;
}

void StreamConnection::endOfStream()
{
    // With nothing outstanding the server's close costs no query, so it carries no error.
    if (outstanding_.empty()) return end(Ending::serverClosed, std::nullopt);
    end(Ending::serverClosed, Error(link_.context("read") + ": connection closed before the whole reply arrived"));
}

// Hands what is left to the owner by value, unsent queries apart from sent ones, and as the last
// step: after it the callers here touch only their local data.
void StreamConnection::end(Ending kind, std::optional<Error> error)
{
    settings_.loop.cancel(timer_);
    link_.close();

    StreamEnding ending{kind, {}, std::move(starting_), std::move(error), record_};
    starting_.clear();
    for (PendingQuery& query : outstanding_.takeAll()) {
        // A query that was sent had its deadline fixed by join() or connectionMade(), hence the
        // true, which makes the next join() keep it.
        ending.sent.push_back(StreamQuery{std::move(query), true});
    }
    owner_.ended(*this, std::move(ending));
}

void StreamConnection::retire()
{
    if (link_.phase() != StreamLink::Phase::open || !outstanding_.empty()) return;
    link_.announceClose();
    end(Ending::idle, std::nullopt);
}

void StreamConnection::onTimer()
{
    // The timer has fired; a stale value would make armBy() believe that an earlier one is still
    // set.
    timer_ = {};
    const Clock::time_point now = settings_.loop.now();
    if (link_.phase() == StreamLink::Phase::open) return expireOutstanding(now);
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
    // Fetched before end() closes the link. The expired queries are told last, when the
    // connection's state is settled, since a done may ask new questions.
    const Error error = link_.notOpened();
    // An attempt that nobody waits for any more is given up.
    if (starting_.empty()) {
        end(Ending::idle, std::nullopt);
    } else {
        rearm();
        if (!expired.empty()) owner_.roomFreed(*this, std::nullopt);
    }
    for (PendingQuery& query : expired) query.done(std::unexpected(error));
}

void StreamConnection::expireOutstanding(Clock::time_point now)
{
    std::vector<PendingQuery> expired = outstanding_.takeExpired(now);
    if (!expired.empty()) {
        anyExpired_ = true;
        // The idle time counts from here, so with a limit above zero the test below does not
        // return before the expired queries are told.
        if (outstanding_.empty()) idleSince_ = now;
    }
    if (outstanding_.empty() && now - idleSince_ >= idleConnectionLimit) {
        link_.announceClose();
        return end(Ending::idle, std::nullopt);
    }
    rearm();
    if (!expired.empty()) owner_.roomFreed(*this, std::nullopt);
    const Error error(link_.context("read") + ": " + std::string(net::timedOutReason));
    for (PendingQuery& query : expired) query.done(std::unexpected(error));
}

void StreamConnection::armBy(Clock::time_point when)
{
    // A timer that comes earlier stays: when it finds nothing due, it is set
    // again for what is.
    if (timer_ && timer_.at <= when) return;
    settings_.loop.cancel(timer_);
    timer_ = settings_.loop.at(when, [this] { onTimer(); });
}

// Sets the timer afresh for the next thing due, even when that is later than the old one. On an
// open connection it is the nearest deadline or, with nothing outstanding, the idle limit; before
// that, the earliest deadline in starting_. With nothing due no timer is left.
void StreamConnection::rearm()
{
    std::optional<Clock::time_point> next;
    if (link_.phase() == StreamLink::Phase::open) {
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
