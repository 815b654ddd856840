// The GET of one query, as the header fields nghttp3 takes.
#include "session/quic/h3_request.h"

#include <nghttp3/nghttp3.h>

#include <array>
#include <string_view>

#include "base/base64url.h"

namespace ovelund::session {
namespace {

// Only points at the two texts, so both must stay alive until the submit call returns.
nghttp3_nv field(std::string_view name, std::string_view value)
{
    // The library copies both when the request is submitted.
    return nghttp3_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP3_NV_FLAG_NONE};
}

}  // namespace

H3Target H3Target::of(const dns::ServerAddress& server)
{
    H3Target target{dns::serverText(server), server.path.empty() ? "/" : server.path, dns::maxMessageSize, {}};
    // The colon is written even without a password: a user "u" alone is encoded as "u:".
    if (server.user) {
        const std::string credentials = server.user->name + ":" + server.user->password.value_or("");
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(credentials.data());
        target.authorization = "Basic " + encodeBase64(std::span(bytes, credentials.size()));
    }
    return target;
}

int submitQuery(nghttp3_conn& http, std::int64_t stream, const H3Target& target,
                std::span<const std::uint8_t> message)
{
    // A named local, because the :path field points into it until the request is submitted.
    const std::string path = target.path + "?dns=" + encodeBase64Url(message);
    const std::array fields = {
        field(":method", "GET"),
        field(":scheme", "https"),
        field(":authority", target.authority),
        field(":path", path),
        field("accept", "application/dns-message"),
        field("authorization", target.authorization),
    };
    // The authorization field stands last so that it can be left out by count: without credentials
    // five of the six fields go out. A field added after it would be the one dropped instead.
    const std::size_t count = target.authorization.empty() ? fields.size() - 1 : fields.size();
    return nghttp3_conn_submit_request(&http, stream, fields.data(), count, nullptr, nullptr);
}

}  // namespace ovelund::session
