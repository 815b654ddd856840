/*
 * Picks the transport for a resolver address. The text form parses the address and passes it to
 * the other overload, which builds the client for its scheme or returns the reason why there is
 * none. No query is sent here; that waits for the client's exchange.
 */
#include "dns/client.h"

#include <utility>

#include "dns/https_transport.h"
#include "dns/server_address.h"
#include "dns/tcp_transport.h"
#include "dns/tls_transport.h"
#include "dns/tls_trust.h"
#include "dns/udp_transport.h"

namespace ovelund::dns {

Result<std::unique_ptr<resolverClient>> makeResolverClient(std::string_view address, const clientOptions& options)
{
    auto server = parseServerAddress(address);
    if (!server) return std::unexpected(server.error());
    return makeResolverClient(*server, options);
}

Result<std::unique_ptr<resolverClient>> makeResolverClient(const ServerAddress& server, const clientOptions& options)
{
    switch (server.scheme) {
    case Scheme::udp:
        return std::make_unique<UdpClient>(server, options.timeout);
    case Scheme::tcp:
        return std::make_unique<TcpClient>(server, options.timeout);
    case Scheme::tls:
    case Scheme::https: {
        // Loaded only for the schemes that check certificates, so UDP and TCP work even where no
        // roots can be read. HttpsClient keeps a reference to them, so they must outlive it.
        auto roots = trustedRoots();
        if (!roots) return std::unexpected(roots.error());
        if (server.scheme == Scheme::tls) return std::make_unique<TlsClient>(server, options.timeout, **roots);
        return std::make_unique<HttpsClient>(server, options.timeout, **roots);
    }
    case Scheme::h3:
        return fail("DNS over HTTP/3 is not supported yet");
    case Scheme::quic:
        return fail("DNS over QUIC is not supported yet");
    case Scheme::sdns:
        return fail("DNS stamps are not supported yet");
    }
    // Each case above returns. A new scheme needs its own case, as arriving here is undefined
    // behaviour.
    std::unreachable();
}

}  // namespace ovelund::dns
