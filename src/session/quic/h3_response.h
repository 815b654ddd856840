// The response to one query of DNS over HTTPS over HTTP/3, read from its
// request stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ovelund::session {

// What comes back on a request stream, in the pieces nghttp3 hands over:
// informational responses (1xx) first, passed over; then the final one,
// whose status must be 200 and whose body, up to the limit, is the reply.
class H3Response {
public:
    explicit H3Response(std::size_t bodyLimit) : bodyLimit_(bodyLimit) {}

    // The headers of a response begin, an informational or the final one.
    void beginHeaders() { status_ = 0; }
    // One of their fields, by nghttp3's token for its name.
    void takeHeader(std::int32_t token, std::span<const std::uint8_t> value);
    // They are over: a final response of another status than 200 fails the
    // query.
    Status endHeaders() const;
    // A piece of the body: one that would take it past the limit fails the
    // query.
    Status takeBody(std::span<const std::uint8_t> bytes);
    // The body, once the stream has ended.
    std::vector<std::uint8_t> body() && { return std::move(body_); }

private:
    std::size_t bodyLimit_;
    int status_ = 0;  // of the response whose headers came last
    std::vector<std::uint8_t> body_;
};

}  // namespace ovelund::session
