/*
 * Carries each DNS query on its own QUIC stream and takes the reply from the same stream. start()
 * frames the message and queues the stream's id in toSend_; nextToSend() offers queued bytes, and
 * sent(), sendBlocked() and sendShut() record what became of them. received() gathers the reply
 * until its length prefix is met, then settles the query. An entry in streams_ outlives its query
 * and goes only in streamClosed(), so late events still find it marked as settled.
 */
#include "session/quic/doq_exchanges.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "dns/wire.h"
#include "quic/transport_error.h"

namespace ovelund::session {
namespace {

constexpr std::size_t prefixSize = 2;

// The error codes of DNS over QUIC (RFC 9250).
constexpr std::uint64_t requestCancelled = 0x3;
// A name's place is its code: errorNames[3] names requestCancelled, 0x3.
constexpr std::array<std::string_view, 6> errorNames = {
    "DOQ_NO_ERROR",          "DOQ_INTERNAL_ERROR", "DOQ_PROTOCOL_ERROR",
    "DOQ_REQUEST_CANCELLED", "DOQ_EXCESSIVE_LOAD", "DOQ_UNSPECIFIED_ERROR",
};
constexpr std::uint64_t errorReserved = 0xd098ea5e;

}  // namespace

std::string DoqExchanges::errorName(std::uint64_t code) const
{
    if (code < errorNames.size()) return std::string(errorNames[code]);
    if (code == errorReserved) return "DOQ_ERROR_RESERVED";
    return {};
}

Status DoqExchanges::connected()
{
    // Set before roomAvailable(), so that ready() already holds for whatever that call sets off.
    connected_ = true;
    roomAvailable();
    return {};
}

void DoqExchanges::streamsAvailable()
{
    if (connected_) roomAvailable();
}

// False means that no stream can be opened now: nothing was stored or tracked, and the query is
// still the caller's to place.
Result<bool> DoqExchanges::start(std::uint64_t ticket, std::span<const std::uint8_t> message)
{
    auto opened = connection().openBidiStream();
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return false;
    Stream stream;
    stream.ticket = ticket;
    stream.query.reserve(prefixSize + message.size());
    // High byte first: a message of 300 bytes gets 0x01, 0x2c. It must not exceed 65535 bytes, the
    // most the prefix can express.
    stream.query.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    stream.query.push_back(static_cast<std::uint8_t>(message.size() & 0xff));
    stream.query.insert(stream.query.end(), message.begin(), message.end());
    streams_.emplace(**opened, std::move(stream));
    track(ticket, **opened);
    toSend_.push_back(**opened);
    connection().flush();
    return true;
}

void DoqExchanges::cancel(std::uint64_t ticket)
{
    const auto forgotten = forget(ticket);
    if (!forgotten) return;
    const std::int64_t id = *forgotten;
    // Marked without a report, as the caller gave the query up; received() then drops whatever
    // still arrives for it.
    if (auto stream = streams_.find(id); stream != streams_.end()) stream->second.settled = true;
    connection().resetStream(id, requestCancelled);
}

quic::OutgoingData DoqExchanges::nextToSend()
{
    while (!toSend_.empty()) {
        const auto found = streams_.find(toSend_.front());
        // Ids are not removed from the queue when their stream closes, blocks or finishes, but
        // skipped here. A blocked stream returns through streamUnblocked(); should its id then be
        // queued twice, the second is dropped once the query is sent.
        if (found == streams_.end() || found->second.blocked || found->second.sent == found->second.query.size()) {
            toSend_.pop_front();
            continue;
        }
        const Stream& stream = found->second;
        // The id stays at the front until all is sent: with 100 of 302 bytes gone, the next call
        // offers the last 202. The span points into the stored query, and the end of stream goes
        // with its last byte.
        return {found->first, std::span(stream.query).subspan(stream.sent), true};
    }
    return {};
}

Status DoqExchanges::sent(std::int64_t stream, std::size_t bytes)
{
    if (auto found = streams_.find(stream); found != streams_.end()) found->second.sent += bytes;
    return {};
}

void DoqExchanges::sendBlocked(std::int64_t stream)
{
    if (auto found = streams_.find(stream); found != streams_.end()) found->second.blocked = true;
}

void DoqExchanges::sendShut(std::int64_t stream)
{
    // Reset by us or the peer: nothing more goes on it.
    if (auto found = streams_.find(stream); found != streams_.end()) found->second.sent = found->second.query.size();
}

void DoqExchanges::streamUnblocked(std::int64_t stream)
{
    const auto found = streams_.find(stream);
    if (found == streams_.end() || !found->second.blocked) return;
    found->second.blocked = false;
    toSend_.push_back(stream);
    connection().flush();
}

std::optional<std::vector<std::uint8_t>> DoqExchanges::completeReply(const Stream& stream) const
{
    // A prefix of 0, 0 is complete at once and gives an empty message.
    if (stream.reply.size() < prefixSize) return std::nullopt;
    const std::size_t length = (std::size_t{stream.reply[0]} << 8) | stream.reply[1];
    if (stream.reply.size() < prefixSize + length) return std::nullopt;
    return std::vector<std::uint8_t>(stream.reply.begin() + prefixSize,
                                     stream.reply.begin() + static_cast<std::ptrdiff_t>(prefixSize + length));
}

Result<std::size_t> DoqExchanges::received(std::int64_t id, std::span<const std::uint8_t> bytes, bool fin)
{
    const auto found = streams_.find(id);
    if (found == streams_.end() || found->second.settled) return bytes.size();
    Stream& stream = found->second;
    // Anything past one reply and its prefix is no part of it.
    const std::size_t room = prefixSize + dns::maxMessageSize - stream.reply.size();
    // The cap keeps reply within prefixSize + dns::maxMessageSize, so the subtraction for room
    // cannot wrap on a later call.
    stream.reply.insert(stream.reply.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                                           std::min(room, bytes.size())));
    // Tested before fin: a whole reply counts whether or not the stream ends with it.
    if (auto reply = completeReply(stream)) {
        noteAnswer();
        settle(stream, std::move(*reply));
    } else if (fin) {
        settle(stream, fail(stream.reply.size() < prefixSize
                                ? "stream ended before the reply's length prefix"
                                : "reply shorter than its length prefix of " +
                                      std::to_string((std::size_t{stream.reply[0]} << 8) | stream.reply[1]) +
                                      " bytes"));
    }
    return bytes.size();
}

Status DoqExchanges::streamReset(std::int64_t id, std::uint64_t applicationError)
{
    const auto found = streams_.find(id);
    if (found == streams_.end() || found->second.settled) return {};
    settle(found->second,
           fail("stream reset by the server with " + quic::namedCode(errorName(applicationError), applicationError)));
    return {};
}

Status DoqExchanges::streamClosed(std::int64_t id, bool withError, std::uint64_t applicationError)
{
    const auto found = streams_.find(id);
    if (found == streams_.end()) return {};
    if (!found->second.settled) {
        settle(found->second,
               fail(withError ? "stream closed with " + quic::namedCode(errorName(applicationError), applicationError)
                              : std::string("stream closed without a reply")));
    }
    streams_.erase(found);
    return {};
}

void DoqExchanges::settle(Stream& stream, Result<std::vector<std::uint8_t>> outcome)
{
    // Set before report(), so that a call made from within it sees the query as done.
    stream.settled = true;
    report(stream.ticket, std::move(outcome));
}

void DoqExchanges::closed(const Error& why)
{
    reportLost(why);
}

}  // namespace ovelund::session
