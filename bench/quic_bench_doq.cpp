/*
 * Gathers each client stream's bytes until one length-prefixed query is whole, has the zone answer
 * it, and queues the stream to send. The connection then pulls reply bytes with nextToSend and
 * must report what it took through sent or sendBlocked, as nextToSend itself advances nothing. The
 * ready flag in streams_ decides whether a queued id still counts, so ids left in ready_ may be
 * stale.
 */
#include "quic_bench_doq.h"

namespace ovelund::bench {
namespace {

constexpr std::size_t lengthBytes = 2;
// DOQ_PROTOCOL_ERROR and DOQ_REQUEST_CANCELLED.
constexpr std::uint64_t protocolError = 0x2;
constexpr std::uint64_t requestCancelled = 0x3;

}  // namespace

Result<std::size_t> QuicBenchDoq::received(std::int64_t id, std::span<const std::uint8_t> bytes, bool fin)
{
    Stream& stream = streams_[id];
    if (!stream.reply.empty()) return bytes.size();  // past the query: ignored
    stream.query.insert(stream.query.end(), bytes.begin(), bytes.end());
    // Zero means the prefix itself is not whole yet. Otherwise the prefix is counted in: 0x01 0x2C
    // gives 300 + 2 = 302 bytes to wait for.
    const std::size_t length =
        stream.query.size() >= lengthBytes ? (std::size_t{stream.query[0]} << 8 | stream.query[1]) + lengthBytes : 0;
    if (length > 0 && stream.query.size() >= length) {
        answer(id, stream);
    } else if (fin) {
        connection_.shutdownStream(id, protocolError);
    }
    return bytes.size();
}

void QuicBenchDoq::answer(std::int64_t id, Stream& stream)
{
    const std::size_t length = std::size_t{stream.query[0]} << 8 | stream.query[1];
    auto reply = zone_.reply(std::span(stream.query).subspan(lengthBytes, length));
    // Cleared only now, since the zone reads the query in place.
    stream.query.clear();
    if (!reply) return connection_.shutdownStream(id, protocolError);
    stream.reply.reserve(reply->size() + lengthBytes);
    stream.reply.push_back(static_cast<std::uint8_t>(reply->size() >> 8));
    stream.reply.push_back(static_cast<std::uint8_t>(reply->size() & 0xff));
    stream.reply.insert(stream.reply.end(), reply->begin(), reply->end());
    stream.ready = true;
    ready_.push_back(id);
}

quic::OutgoingData QuicBenchDoq::nextToSend()
{
    while (!ready_.empty()) {
        const auto found = streams_.find(ready_.front());
        // Erased or blocked streams leave their ids behind the front; they are dropped here.
        if (found == streams_.end() || !found->second.ready) {
            ready_.pop_front();
            continue;
        }
        const Stream& stream = found->second;
        return {found->first, std::span(stream.reply).subspan(stream.sent), true};
    }
    return {};
}

Status QuicBenchDoq::sent(std::int64_t id, std::size_t bytes)
{
    const auto found = streams_.find(id);
    if (found == streams_.end()) return {};
    Stream& stream = found->second;
    stream.sent += bytes;
    // The end of the stream went with the last byte.
    if (stream.sent == stream.reply.size() && stream.ready) {
        stream.ready = false;
        if (!ready_.empty() && ready_.front() == id) ready_.pop_front();
    }
    return {};
}

void QuicBenchDoq::sendBlocked(std::int64_t id)
{
    // Off the queue until the client gives the stream room again.
    if (auto found = streams_.find(id); found != streams_.end()) found->second.ready = false;
    if (!ready_.empty() && ready_.front() == id) ready_.pop_front();
}

void QuicBenchDoq::sendShut(std::int64_t id) { sendBlocked(id); }

void QuicBenchDoq::streamUnblocked(std::int64_t id)
{
    const auto found = streams_.find(id);
    // A stream not answered yet has 0 sent of 0 bytes, so it stops here too and is not queued
    // without a reply.
    if (found == streams_.end() || found->second.ready || found->second.sent == found->second.reply.size()) return;
    found->second.ready = true;
    ready_.push_back(id);
}

Status QuicBenchDoq::streamReset(std::int64_t id)
{
    if (streams_.erase(id) > 0) connection_.shutdownStream(id, requestCancelled);
    return {};
}

Status QuicBenchDoq::streamClosed(std::int64_t id, std::uint64_t)
{
    streams_.erase(id);
    return {};
}

}  // namespace ovelund::bench
