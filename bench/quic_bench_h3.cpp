// HTTP/3 for the QUIC bench server: nghttp3's server connection fed by the
// QUIC connection, each request answered once it has ended.
#include "quic_bench_h3.h"

#include <array>
#include <string_view>

#include "doh_request_query.h"

namespace ovelund::bench {
namespace {

constexpr std::string_view messageType = "application/dns-message";

// Borrows the library's buffer: the view is good only while that buffer is held.
std::string_view textOf(nghttp3_rcbuf* buffer)
{
    const nghttp3_vec vector = nghttp3_rcbuf_get_buf(buffer);
    return {reinterpret_cast<const char*>(vector.base), vector.len};
}

nghttp3_nv field(std::string_view name, std::string_view value)
{
    // The library copies both when the response is submitted.
    return nghttp3_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP3_NV_FLAG_NONE};
}

}  // namespace

// nghttp3's callbacks, each turning a failure (or an exception, which must
// not cross into C) into the library's callback failure.
struct QuicBenchH3Callbacks {
    // The pointer is the one setUp gives the library as its user data.
    static QuicBenchH3& of(void* self) { return *static_cast<QuicBenchH3*>(self); }

    // Runs a callback's work and keeps the first failure in failure_, because the library passes
    // back only a number; failureOf later trades that number for the error kept. Whatever the
    // exception was, it is reported as lack of memory.
    template <typename Body>
    static int guarded(void* self, Body body)
    {
        QuicBenchH3& http = of(self);
        Status status;
        try {
            status = body(http);
        } catch (...) {
            status = fail("out of memory");
        }
        if (status) return 0;
        if (!http.failure_) http.failure_ = status.error();
        return NGHTTP3_ERR_CALLBACK_FAILURE;
    }

    static int receiveHeader(nghttp3_conn*, std::int64_t stream, std::int32_t token, nghttp3_rcbuf*,
                             nghttp3_rcbuf* value, std::uint8_t, void* self, void*)
    {
        return guarded(self, [&](QuicBenchH3& http) -> Status {
            // The first header of a stream creates its request. Of the headers only the method and
            // the path are kept.
            QuicBenchH3::Request& request = http.requests_[stream];
            if (token == NGHTTP3_QPACK_TOKEN__METHOD) request.method = textOf(value);
            if (token == NGHTTP3_QPACK_TOKEN__PATH) request.target = textOf(value);
            return {};
        });
    }

    static int receiveData(nghttp3_conn*, std::int64_t stream, const std::uint8_t* data, std::size_t length,
                           void* self, void*)
    {
        return guarded(self, [&](QuicBenchH3& http) -> Status {
            auto& body = http.requests_[stream].body;
            body.insert(body.end(), data, data + length);
            // The library leaves body bytes out of the count nghttp3_conn_read_stream returns, so
            // they are given back to flow control here. Without this the client's window would
            // shrink with each body.
            http.connection_.consume(stream, length);
            return {};
        });
    }

    // Bytes the library had to hold back and has processed only now. They were missing from the
    // count of the read that brought them, so they are consumed separately.
    static int deferredConsume(nghttp3_conn*, std::int64_t stream, std::size_t consumed, void* self, void*)
    {
        return guarded(self, [&](QuicBenchH3& http) -> Status {
            http.connection_.consume(stream, consumed);
            return {};
        });
    }

    static int endStream(nghttp3_conn*, std::int64_t stream, void* self, void*)
    {
        return guarded(self, [&](QuicBenchH3& http) { return http.respond(stream); });
    }

    // Serves both stop_sending and reset_stream: either way the library gives up on the stream and
    // names the code to end it with.
    static int abandon(nghttp3_conn*, std::int64_t stream, std::uint64_t code, void* self, void*)
    {
        return guarded(self, [&](QuicBenchH3& http) -> Status {
            http.connection_.shutdownStream(stream, code);
            return {};
        });
    }

    // The reply, all of it at once.
    static nghttp3_ssize readReply(nghttp3_conn*, std::int64_t stream, nghttp3_vec* pieces, std::size_t room,
                                   std::uint32_t* flags, void* self, void*)
    {
        *flags |= NGHTTP3_DATA_FLAG_EOF;
        // The end is flagged before the lookup, so a stream without a request, or one whose reply
        // was already given, ends with no more bytes.
        const auto found = of(self).requests_.find(stream);
        if (found == of(self).requests_.end() || found->second.given || room == 0) return 0;
        found->second.given = true;
        // The library keeps this pointer and makes no copy, so the reply must stay unchanged in
        // its request until the client has acknowledged it. The request is erased only in
        // streamClosed.
        pieces[0] = {found->second.reply.data(), found->second.reply.size()};
        return 1;
    }
};

namespace {

const nghttp3_callbacks& callbacks()
{
    // Built on first use and shared by all connections; callbacks not set here stay null, which
    // the library takes as not wanted.
    static const nghttp3_callbacks table = [] {
        nghttp3_callbacks set{};
        set.recv_header = QuicBenchH3Callbacks::receiveHeader;
        set.recv_data = QuicBenchH3Callbacks::receiveData;
        set.deferred_consume = QuicBenchH3Callbacks::deferredConsume;
        set.end_stream = QuicBenchH3Callbacks::endStream;
        set.stop_sending = QuicBenchH3Callbacks::abandon;
        set.reset_stream = QuicBenchH3Callbacks::abandon;
        return set;
    }();
    return table;
}

}  // namespace

QuicBenchH3::QuicBenchH3(QuicBenchConnection& connection, const BenchZone& zone)
    : connection_(connection), zone_(zone)
{
}

QuicBenchH3::~QuicBenchH3() = default;

// Takes the wide type because some library calls return a signed size and others an int. A
// callback failure gives the error that guarded kept; other codes give the library's own text.
Error QuicBenchH3::failureOf(std::int64_t code)
{
    if (code == NGHTTP3_ERR_CALLBACK_FAILURE && failure_) return *failure_;
    return Error(std::string("HTTP/3: ") + nghttp3_strerror(static_cast<int>(code)));
}

Status QuicBenchH3::connected() { return setUp(); }

Status QuicBenchH3::setUp()
{
    // Both connected and received come through here, so the HTTP/3 side exists before the first
    // stream bytes are read, whichever is called first.
    if (http_) return {};
    nghttp3_settings settings;
    nghttp3_settings_default(&settings);
    nghttp3_conn* raw = nullptr;
    if (const int code = nghttp3_conn_server_new(&raw, &callbacks(), &settings, nullptr, this); code != 0) {
        return std::unexpected(failureOf(code));
    }
    // Owned from here on, so the early returns below do not leak it; raw is only borrowed
    // afterwards.
    http_.reset(raw);
    nghttp3_conn_set_max_client_streams_bidi(raw, clientStreams_);
    // The server needs three one-way streams of its own: control, which carries its settings, and
    // the QPACK encoder and decoder. They are bound before any response can be written.
    auto control = connection_.openUniStream();
    if (!control) return fail("HTTP/3 control stream", control.error());
    if (const int code = nghttp3_conn_bind_control_stream(raw, *control); code != 0) {
        return std::unexpected(failureOf(code));
    }
    auto encoder = connection_.openUniStream();
    if (!encoder) return fail("QPACK encoder stream", encoder.error());
    auto decoder = connection_.openUniStream();
    if (!decoder) return fail("QPACK decoder stream", decoder.error());
    if (const int code = nghttp3_conn_bind_qpack_streams(raw, *encoder, *decoder); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

void QuicBenchH3::clientStreamsAllowed(std::uint64_t most)
{
    // Remembered as well as passed on, so a limit that arrives before setUp is applied when the
    // library's connection is made.
    clientStreams_ = most;
    if (http_) nghttp3_conn_set_max_client_streams_bidi(http_.get(), most);
}

// Answers a request that has ended. A target outside /dns-query gets 404; one that starts with it
// but holds no usable query gets 400, and so does a query the zone gives no reply to.
Status QuicBenchH3::respond(std::int64_t stream)
{
    Request& request = requests_[stream];
    const auto query = dohRequestQuery(request.method, request.target, request.body);
    std::optional<dns::Bytes> reply;
    if (query) reply = zone_.reply(*query);
    std::string_view status = "200";
    if (!query) status = request.target.starts_with("/dns-query") ? "400" : "404";
    else if (!reply) status = "400";
    if (reply) {
        // Moved into the request, not kept in a local, since readReply hands out its address after
        // this method has returned.
        request.reply = std::move(*reply);
        request.length = std::to_string(request.reply.size());
    }
    const std::array fields = {field(":status", status), field("content-type", messageType),
                               field("content-length", request.length)};
    static constexpr nghttp3_data_reader reader{QuicBenchH3Callbacks::readReply};
    // An error sends only the first field, the status, and no reader, so the response ends with
    // its headers.
    const int code = reply ? nghttp3_conn_submit_response(http_.get(), stream, fields.data(), fields.size(), &reader)
                           : nghttp3_conn_submit_response(http_.get(), stream, fields.data(), 1, nullptr);
    if (code != 0) return std::unexpected(failureOf(code));
    return {};
}

quic::OutgoingData QuicBenchH3::nextToSend()
{
    // This method cannot return an error. After a failure it offers nothing, and the next call to
    // received or acknowledged reports what was kept.
    if (!http_ || failure_) return {};
    std::int64_t stream = -1;
    int fin = 0;
    nghttp3_vec piece{};
    // One piece at a time: the connection takes one per call.
    const nghttp3_ssize pieces = nghttp3_conn_writev_stream(http_.get(), &stream, &fin, &piece, 1);
    if (pieces < 0) {
        failure_ = failureOf(pieces);
        return {};
    }
    // A negative stream means there is nothing to send on any of them.
    if (stream < 0) return {};
    // A stream named without bytes can still have its end to send, so it must not be taken for
    // nothing to do.
    if (pieces == 0) return {stream, {}, fin != 0};
    return {stream, std::span<const std::uint8_t>(piece.base, piece.len), fin != 0};
}

Status QuicBenchH3::sent(std::int64_t stream, std::size_t bytes)
{
    // Moves the library past the bytes taken. Until this is called, nextToSend would offer the
    // same ones again; for an end sent alone the count is 0.
    if (const int code = nghttp3_conn_add_write_offset(http_.get(), stream, bytes); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

void QuicBenchH3::sendBlocked(std::int64_t stream)
{
    // The library passes over the stream until streamUnblocked, and goes on offering the others.
    if (http_) nghttp3_conn_block_stream(http_.get(), stream);
}

void QuicBenchH3::sendShut(std::int64_t stream)
{
    // Unlike blocking, this is for good: the stream is not offered again.
    if (http_) nghttp3_conn_shutdown_stream_write(http_.get(), stream);
}

void QuicBenchH3::streamUnblocked(std::int64_t stream)
{
    if (!http_) return;
    // With no way to return the error, it is kept for later, but never over an earlier one, which
    // is nearer to the cause.
    if (const int code = nghttp3_conn_unblock_stream(http_.get(), stream); code != 0 && !failure_) {
        failure_ = failureOf(code);
    }
}

Status QuicBenchH3::acknowledged(std::int64_t stream, std::uint64_t length)
{
    if (failure_) return std::unexpected(*failure_);
    if (!http_) return {};
    // Lets the library release the reply bytes it was holding on to for a resend.
    if (const int code = nghttp3_conn_add_ack_offset(http_.get(), stream, length); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

Result<std::size_t> QuicBenchH3::received(std::int64_t stream, std::span<const std::uint8_t> bytes, bool fin)
{
    if (failure_) return std::unexpected(*failure_);
    if (auto ready = setUp(); !ready) return std::unexpected(ready.error());
    // The count covers framing and headers but not body bytes, which receiveData consumes itself.
    // A DATA frame with a 3-byte header and 100 bytes of body counts as 3 here.
    const nghttp3_ssize consumed = nghttp3_conn_read_stream(http_.get(), stream, bytes.data(), bytes.size(), fin ? 1 : 0);
    if (consumed < 0) return std::unexpected(failureOf(consumed));
    return static_cast<std::size_t>(consumed);
}

Status QuicBenchH3::streamReset(std::int64_t stream)
{
    if (!http_) return {};
    // No more of the request will come, so the library stops waiting for it and drops what it held
    // back on this stream.
    if (const int code = nghttp3_conn_shutdown_stream_read(http_.get(), stream); code != 0) {
        return std::unexpected(failureOf(code));
    }
    return {};
}

Status QuicBenchH3::streamClosed(std::int64_t stream, std::uint64_t applicationError)
{
    requests_.erase(stream);
    if (!http_) return {};
    const int code =
        nghttp3_conn_close_stream(http_.get(), stream, applicationError != 0 ? applicationError : NGHTTP3_H3_NO_ERROR);
    // A stream the library does not know is no failure: it may have closed before any of its bytes
    // were read.
    if (code != 0 && code != NGHTTP3_ERR_STREAM_NOT_FOUND) return std::unexpected(failureOf(code));
    return {};
}

}  // namespace ovelund::bench
