// The queries' streams of an HTTP/3 connection: nghttp3 set up on the QUIC
// connection and fed by it, requests started, responses settled.
#include "session/quic/h3_exchanges.h"

#include <nghttp3/nghttp3.h>

#include <array>
#include <string_view>
#include <utility>

#include "quic/transport_error.h"
#include "session/quic/h3_callbacks.h"

namespace ovelund::session {
namespace {

// The error codes of HTTP/3 (RFC 9114) from 0x100, then QPACK's (RFC 9204)
// from 0x200.
constexpr std::uint64_t http3ErrorBase = NGHTTP3_H3_NO_ERROR;
// Indexed by the code less http3ErrorBase: H3_REQUEST_CANCELLED, 0x10c, is at place 12. The order
// must follow the codes without a gap.
constexpr std::array<std::string_view, 17> http3ErrorNames = {
    "H3_NO_ERROR",               "H3_GENERAL_PROTOCOL_ERROR", "H3_INTERNAL_ERROR",
    "H3_STREAM_CREATION_ERROR",  "H3_CLOSED_CRITICAL_STREAM", "H3_FRAME_UNEXPECTED",
    "H3_FRAME_ERROR",            "H3_EXCESSIVE_LOAD",         "H3_ID_ERROR",
    "H3_SETTINGS_ERROR",         "H3_MISSING_SETTINGS",       "H3_REQUEST_REJECTED",
    "H3_REQUEST_CANCELLED",      "H3_REQUEST_INCOMPLETE",     "H3_MESSAGE_ERROR",
    "H3_CONNECT_ERROR",          "H3_VERSION_FALLBACK",
};
constexpr std::uint64_t qpackErrorBase = NGHTTP3_QPACK_DECOMPRESSION_FAILED;
constexpr std::array<std::string_view, 3> qpackErrorNames = {
    "QPACK_DECOMPRESSION_FAILED",
    "QPACK_ENCODER_STREAM_ERROR",
    "QPACK_DECODER_STREAM_ERROR",
};

}  // namespace

// Defined here because the header only declares nghttp3_conn, while this file has the library's
// own header.
void H3Exchanges::Delete::operator()(nghttp3_conn* connection) const { nghttp3_conn_del(connection); }

H3Exchanges::H3Exchanges(QuicExchangeListener& listener, H3Target target)
    : QuicExchanges(listener), target_(std::move(target))
{
}

H3Exchanges::~H3Exchanges() = default;

// Turns a member's outcome into what a C callback may return. The library passes back only the
// bare callback failure code, so the reason is kept in callbackFailure_ for failureOf() to find;
// the first reason stays if more follow.
int H3Exchanges::record(H3Exchanges& exchanges, Status status)
{
    if (status) return 0;
    if (!exchanges.callbackFailure_) exchanges.callbackFailure_ = status.error();
    return NGHTTP3_ERR_CALLBACK_FAILURE;
}

Error H3Exchanges::failureOf(std::ptrdiff_t code)
{
    // Taken out as it is returned, so that a later callback failure is not explained by an old
    // reason.
    if (code == NGHTTP3_ERR_CALLBACK_FAILURE && callbackFailure_) return *std::exchange(callbackFailure_, {});
    if (code == NGHTTP3_ERR_NOMEM) return Error("out of memory");
    const std::uint64_t applicationCode = nghttp3_err_infer_quic_app_error_code(static_cast<int>(code));
    return Error("HTTP/3 error " + quic::namedCode(errorName(applicationCode), applicationCode));
}

std::string H3Exchanges::errorName(std::uint64_t code) const
{
    // The lower bound is tested first, since the unsigned subtraction would wrap for smaller
    // codes. For 0x111 the difference is 17, one past the table, and no name is found.
    if (code >= http3ErrorBase && code - http3ErrorBase < http3ErrorNames.size()) {
        return std::string(http3ErrorNames[code - http3ErrorBase]);
    }
    if (code >= qpackErrorBase && code - qpackErrorBase < qpackErrorNames.size()) {
        return std::string(qpackErrorNames[code - qpackErrorBase]);
    }
    return {};
}

Status H3Exchanges::connected()
{
    // No dynamic table for the server's headers: a response's headers never
    // wait for the QPACK encoder stream.
    nghttp3_settings settings;
    nghttp3_settings_default(&settings);

    nghttp3_conn* raw = nullptr;
    // The library keeps `this` as the user data that its callbacks turn back into an H3Exchanges,
    // so the object must stay at its address while http_ lives.
    if (const int code = nghttp3_conn_client_new(&raw, &h3Callbacks(), &settings, nullptr, this); code != 0) {
        return std::unexpected(failureOf(code));
    }
    http_.reset(raw);
    if (auto bound = bindStreams(); !bound) {
        // Dropped again so that ready() stays false: requests need the QPACK streams bound first.
        http_.reset();
        return bound;
    }
    // Last, as it may lead to start(), which uses http_ and its bound streams.
    roomAvailable();
    return {};
}

Status H3Exchanges::bindStreams()
{
    // A unidirectional stream that cannot be had is an error here, unlike in start(), where a
    // query can wait for a bidirectional one: without these three streams HTTP/3 cannot run.
    auto control = connection().openUniStream();
    if (!control) return fail("HTTP/3 control stream", control.error());
    if (const int code = nghttp3_conn_bind_control_stream(http_.get(), *control); code != 0) {
        return std::unexpected(failureOf(code));
    }
    auto encoder = connection().openUniStream();
    if (!encoder) return fail("HTTP/3 QPACK encoder stream", encoder.error());
    auto decoder = connection().openUniStream();
    if (!decoder) return fail("HTTP/3 QPACK decoder stream", decoder.error());
    if (const int code = nghttp3_conn_bind_qpack_streams(http_.get(), *encoder, *decoder); code != 0) {
        return std::unexpected(failureOf(code));
    }
    connection().flush();
    return {};
}

void H3Exchanges::streamsAvailable()
{
    if (ready() && !goingAway_) roomAvailable();
}

// False leaves the query unsent with the caller: the server is going away or no stream is to be
// had now. An error means that opening the stream or submitting the request failed.
Result<bool> H3Exchanges::start(std::uint64_t ticket, std::span<const std::uint8_t> message)
{
    if (goingAway_) return false;
    auto opened = connection().openBidiStream();
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) return false;
    const std::int64_t id = **opened;

    if (const int code = submitQuery(*http_, id, target_, message); code != 0) {
        // The QUIC stream is open already although no request goes on it, so it has to be given
        // up. It has no entry in streams_, which streamClosed() allows for.
        connection().resetStream(id, NGHTTP3_H3_REQUEST_CANCELLED);
        if (code != NGHTTP3_ERR_CONN_CLOSING) return fail("HTTP/3 request", failureOf(code));
        // The library takes no more requests on this connection. That is no failure of the query,
        // and later calls turn back before opening a stream.
        goingAway_ = true;
        return false;
    }
    streams_.emplace(id, Stream{ticket, H3Response(target_.bodyLimit)});
    track(ticket, id);
    connection().flush();
    return true;
}

void H3Exchanges::cancel(std::uint64_t ticket)
{
    const auto forgotten = forget(ticket);
    if (!forgotten) return;
    const std::int64_t id = *forgotten;
    // Without its response the stream counts as settled, so later callbacks pass it over and
    // nothing is reported for it. The entry itself stays until streamClosed().
    if (auto stream = streams_.find(id); stream != streams_.end()) stream->second.response.reset();
    // What the library still holds for the stream goes when it closes.
    connection().resetStream(id, NGHTTP3_H3_REQUEST_CANCELLED);
}

quic::OutgoingData H3Exchanges::nextToSend()
{
    // After a failure nothing more is offered; acknowledged() or received() hands the error to the
    // connection.
    if (!http_ || sendFailure_) return {};
    std::int64_t stream = -1;
    int fin = 0;
    nghttp3_vec piece{};
    // One piece at a time: the connection takes one per call.
    const nghttp3_ssize pieces = nghttp3_conn_writev_stream(http_.get(), &stream, &fin, &piece, 1);
    if (pieces < 0) {
        sendFailure_ = failureOf(pieces);
        return {};
    }
    // The library left the id at -1: no stream has anything to send.
    if (stream < 0) return {};
    // No piece with the stream: its send side ends with nothing more.
    if (pieces == 0) return {stream, {}, fin != 0};
    // Asking does not move the library on: until sent() says how much was taken, it would offer
    // the same bytes again.
    return {stream, std::span<const std::uint8_t>(piece.base, piece.len), fin != 0};
}

Status H3Exchanges::sent(std::int64_t stream, std::size_t bytes)
{
    // A count of 0 matters too: it tells the library that an end of stream without data went out.
    if (const int code = nghttp3_conn_add_write_offset(http_.get(), stream, bytes); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

void H3Exchanges::sendBlocked(std::int64_t stream)
{
    // The library leaves the stream out of its writes until streamUnblocked().
    if (http_) nghttp3_conn_block_stream(http_.get(), stream);
}

void H3Exchanges::sendShut(std::int64_t stream)
{
    if (http_) nghttp3_conn_shutdown_stream_write(http_.get(), stream);
}

void H3Exchanges::streamUnblocked(std::int64_t stream)
{
    if (!http_) return;
    if (const int code = nghttp3_conn_unblock_stream(http_.get(), stream); code != 0) {
        // Nothing can be returned from here, so the error waits in sendFailure_ as one from
        // nextToSend() does; an earlier one is kept.
        if (!sendFailure_) sendFailure_ = failureOf(code);
        return;
    }
    connection().flush();
}

Status H3Exchanges::acknowledged(std::int64_t stream, std::uint64_t, std::uint64_t length)
{
    if (sendFailure_) return std::unexpected(*sendFailure_);
    if (!http_) return {};
    // The library counts acknowledged bytes by itself from each length, so the offset is not
    // needed.
    if (const int code = nghttp3_conn_add_ack_offset(http_.get(), stream, length); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

Result<std::size_t> H3Exchanges::received(std::int64_t id, std::span<const std::uint8_t> bytes, bool fin)
{
    if (sendFailure_) return std::unexpected(*sendFailure_);
    // The handshake completes before any stream data is read.
    if (!http_) return fail("HTTP/3 stream data before the handshake completed");
    // The callbacks run inside this call, so a query may be settled by the time it returns. The
    // count leaves out body bytes, which receiveData() consumes itself: for a DATA frame with a
    // 2-byte header and 60 bytes of body it is 2, and counting the 60 here would credit them
    // twice.
    const nghttp3_ssize consumed = nghttp3_conn_read_stream(http_.get(), id, bytes.data(), bytes.size(), fin ? 1 : 0);
    // Only a stream with a query is treated this way; the same error on another one is returned as
    // a failure of the call.
    if (consumed == NGHTTP3_ERR_MALFORMED_HTTP_MESSAGING && streams_.contains(id)) {
        // One response out of order fails its query alone, as a stream error.
        (void)nghttp3_conn_shutdown_stream_read(http_.get(), id);
        rejectResponse(id, NGHTTP3_H3_MESSAGE_ERROR);
        return bytes.size();
    }
    if (consumed < 0) return std::unexpected(failureOf(consumed));
    return static_cast<std::size_t>(consumed);
}

Status H3Exchanges::streamReset(std::int64_t id, std::uint64_t applicationError)
{
    // H3_NO_ERROR asks only that the request stop: the response may still come.
    if (applicationError == NGHTTP3_H3_NO_ERROR) return {};
    // A query already answered or cancelled keeps its outcome; the library is still told below
    // that no more will be read.
    if (Stream* stream = unsettled(id)) {
        settle(*stream, fail("stream reset by the server with " +
                             quic::namedCode(errorName(applicationError), applicationError)));
    }
    if (!http_) return {};
    if (const int code = nghttp3_conn_shutdown_stream_read(http_.get(), id); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

Status H3Exchanges::streamClosed(std::int64_t id, bool withError, std::uint64_t applicationError)
{
    if (http_) {
        const int code = nghttp3_conn_close_stream(http_.get(), id, withError ? applicationError : NGHTTP3_H3_NO_ERROR);
        // A stream the library never had (one opened for a request that
        // could not be submitted) is no failure.
        if (code != 0 && code != NGHTTP3_ERR_STREAM_NOT_FOUND) return std::unexpected(failureOf(code));
    }
    const auto found = streams_.find(id);
    if (found == streams_.end()) return {};
    // A response still held means that no outcome was reported and the query was not cancelled, so
    // the closing is its outcome.
    if (found->second.response) {
        settle(found->second,
               fail(withError ? "stream closed with " + quic::namedCode(errorName(applicationError), applicationError)
                              : std::string("stream closed without a complete response")));
    }
    streams_.erase(found);
    return {};
}

void H3Exchanges::closed(const Error& why)
{
    reportLost(why);
}

// Null for a stream that is unknown, settled or cancelled. The callbacks and resets go through
// this test, which keeps a query from being reported twice. The pointer holds until the entry is
// erased.
H3Exchanges::Stream* H3Exchanges::unsettled(std::int64_t id)
{
    const auto found = streams_.find(id);
    return found == streams_.end() || !found->second.response ? nullptr : &found->second;
}

void H3Exchanges::settle(Stream& stream, Result<std::vector<std::uint8_t>> outcome)
{
    // Cleared before report(), so that a call made from within it finds the query settled. The
    // response is destroyed here: anything needed from it must be moved out beforehand.
    stream.response.reset();
    report(stream.ticket, std::move(outcome));
}

void H3Exchanges::rejectResponse(std::int64_t id, std::uint64_t code)
{
    if (Stream* stream = unsettled(id)) {
        settle(*stream, fail("malformed response: stream reset with " + quic::namedCode(errorName(code), code)));
    }
    // Done even with no query to fail, since the library also asks for this on streams that were
    // never a request's.
    connection().resetStream(id, code);
}

// Begins a block of headers, followed by headerReceived() for each field and headersEnded(). A
// stream can bring more than one block, as interim responses precede the final one.
Status H3Exchanges::headersBegin(std::int64_t id)
{
    if (Stream* stream = unsettled(id)) stream->response->beginHeaders();
    return {};
}

Status H3Exchanges::headerReceived(std::int64_t id, std::int32_t token, std::span<const std::uint8_t> value)
{
    if (Stream* stream = unsettled(id)) stream->response->takeHeader(token, value);
    return {};
}

Status H3Exchanges::headersEnded(std::int64_t id)
{
    Stream* stream = unsettled(id);
    if (stream == nullptr) return {};
    // A refusal is settled here and not returned: an error would pass through record() and make
    // received() fail, where only this query is concerned. The stream is not reset, and the rest
    // of the response is passed over.
    if (Status accepted = stream->response->endHeaders(); !accepted) settle(*stream, std::unexpected(accepted.error()));
    return {};
}

Status H3Exchanges::bodyReceived(std::int64_t id, std::span<const std::uint8_t> bytes)
{
    Stream* stream = unsettled(id);
    if (stream == nullptr) return {};
    if (Status taken = stream->response->takeBody(bytes); !taken) {
        settle(*stream, std::unexpected(taken.error()));
        // With the query failed the rest of the body is of no use, so the stream is given up too.
        connection().resetStream(id, NGHTTP3_H3_REQUEST_CANCELLED);
    }
    return {};
}

Status H3Exchanges::responseEnded(std::int64_t id)
{
    Stream* stream = unsettled(id);
    // Only a response of status 200 is still unsettled here: the library
    // ends a stream only after a final response's headers.
    if (stream == nullptr) return {};
    noteAnswer();
    // Moved out first, because settle() destroys the response that holds the body.
    std::vector<std::uint8_t> body = std::move(*stream->response).body();
    settle(*stream, std::move(body));
    return {};
}

}  // namespace ovelund::session
