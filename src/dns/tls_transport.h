#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "dns/client.h"
#include "dns/message.h"
#include "dns/server_address.h"
#include "dns/server_connector.h"
#include "dns/tls_trust.h"

namespace ovelund::dns {

// The fixed bound of a DNS over TLS session, handshake and exchange, once the
// connection is made.
inline constexpr std::chrono::seconds tlsSessionLimit{10};

// DNS over TLS (RFC 7858): a connection per exchange, bounded by the time
// limit; then the handshake and the framed exchange, as over TCP, bounded by
// the session limit. The server's certificate is checked against the roots.
class TlsClient final : public resolverClient {
public:
    TlsClient(const ServerAddress& server, std::int64_t timeout, const TrustedRoots& roots,
              std::chrono::nanoseconds sessionLimit = tlsSessionLimit)
        : address_(server), server_(server), timeout_(timeout), roots_(roots), sessionLimit_(sessionLimit)
    {
    }

    Result<Message> exchange(std::span<const std::uint8_t> query) override;

private:
    ServerAddress address_;
    ServerConnector server_;
    std::int64_t timeout_;
    const TrustedRoots& roots_;
    std::chrono::nanoseconds sessionLimit_;
};

}  // namespace ovelund::dns
