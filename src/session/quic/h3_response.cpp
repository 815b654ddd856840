// The status and the body of the response to a query.
#include "session/quic/h3_response.h"

#include <nghttp3/nghttp3.h>

#include <string>

namespace ovelund::session {
namespace {

constexpr int statusOk = 200;

// A three-digit status; 0 for anything else.
int statusOf(std::span<const std::uint8_t> text)
{
    if (text.size() != 3) return 0;
    int status = 0;
    for (const std::uint8_t digit : text) {
        if (digit < '0' || digit > '9') return 0;
        status = status * 10 + (digit - '0');
    }
    return status;
}

bool informational(int status) { return status >= 100 && status < 200; }

}  // namespace

void H3Response::takeHeader(std::int32_t token, std::span<const std::uint8_t> value)
{
    if (token == NGHTTP3_QPACK_TOKEN__STATUS) status_ = statusOf(value);
}

Status H3Response::endHeaders() const
{
    // Informational responses come before the final one.
    if (informational(status_) || status_ == statusOk) return {};
    return fail("HTTP status " + std::to_string(status_));
}

Status H3Response::takeBody(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > bodyLimit_ - body_.size()) {
        return fail("reply larger than " + std::to_string(bodyLimit_) + " bytes");
    }
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return {};
}

}  // namespace ovelund::session
