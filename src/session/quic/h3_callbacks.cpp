// The bridge from nghttp3's C callbacks to the exchanges' members.
#include "session/quic/h3_callbacks.h"

#include <nghttp3/nghttp3.h>

#include <span>

#include "session/quic/h3_exchanges.h"

namespace ovelund::session {
namespace {

std::span<const std::uint8_t> bytesOf(nghttp3_rcbuf* buffer)
{
    const nghttp3_vec vector = nghttp3_rcbuf_get_buf(buffer);
    return {vector.base, vector.len};
}

}  // namespace

// nghttp3's callbacks, each turning a failure (or an exception, which must
// not cross into C) into the library's callback failure.
struct H3Callbacks {
    static H3Exchanges& of(void* self) { return *static_cast<H3Exchanges*>(self); }

    template <typename Body>
    static int guarded(void* self, Body body)
    {
        try {
            return H3Exchanges::record(of(self), body(of(self)));
        } catch (...) {
            return H3Exchanges::record(of(self), fail("out of memory"));
        }
    }

    static int receiveData(nghttp3_conn*, std::int64_t stream, const std::uint8_t* data, std::size_t length,
                           void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) {
            // The body is taken up here and now, whatever becomes of it.
            exchanges.connection().consume(stream, length);
            return exchanges.bodyReceived(stream, std::span(data, length));
        });
    }

    static int deferredConsume(nghttp3_conn*, std::int64_t stream, std::size_t consumed, void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) -> Status {
            exchanges.connection().consume(stream, consumed);
            return {};
        });
    }

    static int beginHeaders(nghttp3_conn*, std::int64_t stream, void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) { return exchanges.headersBegin(stream); });
    }

    static int receiveHeader(nghttp3_conn*, std::int64_t stream, std::int32_t token, nghttp3_rcbuf*,
                             nghttp3_rcbuf* value, std::uint8_t, void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) {
            return exchanges.headerReceived(stream, token, bytesOf(value));
        });
    }

    static int endHeaders(nghttp3_conn*, std::int64_t stream, int, void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) { return exchanges.headersEnded(stream); });
    }

    static int endStream(nghttp3_conn*, std::int64_t stream, void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) { return exchanges.responseEnded(stream); });
    }

    // The library asks for a stream to be given up: a response it found
    // malformed, or a unidirectional stream of a type it does not know.
    static int abandon(nghttp3_conn*, std::int64_t stream, std::uint64_t code, void* self, void*)
    {
        return guarded(self, [&](H3Exchanges& exchanges) -> Status {
            exchanges.rejectResponse(stream, code);
            return {};
        });
    }

    static int shutdown(nghttp3_conn*, std::int64_t, void* self)
    {
        return guarded(self, [](H3Exchanges& exchanges) -> Status {
            exchanges.goingAway_ = true;
            return {};
        });
    }
};

const nghttp3_callbacks& h3Callbacks()
{
    static const nghttp3_callbacks table = [] {
        nghttp3_callbacks set{};
        set.recv_data = H3Callbacks::receiveData;
        set.deferred_consume = H3Callbacks::deferredConsume;
        set.begin_headers = H3Callbacks::beginHeaders;
        set.recv_header = H3Callbacks::receiveHeader;
        set.end_headers = H3Callbacks::endHeaders;
        set.stop_sending = H3Callbacks::abandon;
        set.end_stream = H3Callbacks::endStream;
        set.reset_stream = H3Callbacks::abandon;
        set.shutdown = H3Callbacks::shutdown;
        return set;
    }();
    return table;
}

}  // namespace ovelund::session
