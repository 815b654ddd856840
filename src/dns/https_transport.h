#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "dns/client.h"
#include "dns/message.h"
#include "dns/server_address.h"
#include "dns/tls_trust.h"

namespace ovelund::dns {

// DNS over HTTPS (RFC 8484): one GET per exchange on a connection of its own,
// HTTP/2 or HTTP/1.1 as the server picks by ALPN. The query goes with
// identifier 0 in the "dns" key of the query string; only status 200 with a
// reply of identifier 0 is an answer, and the reply gets the query's
// identifier back. The server's certificate must chain to one of the roots
// and name the host; it is checked before the request goes. Errors are the
// reason alone ("HTTP status 404", "timed out", "certificate verification
// failed: ..."), the host name's lookup excepted ("resolving hostname: ...").
class HttpsClient final : public resolverClient {
public:
    HttpsClient(const ServerAddress& server, std::int64_t timeout, const TrustedRoots& roots);

    Result<Message> exchange(std::span<const std::uint8_t> query) override;

private:
    ServerAddress server_;
    std::int64_t timeout_;
    const TrustedRoots& roots_;
    std::string endpoint_;  // the request's address up to its query string
};

}  // namespace ovelund::dns
