/*
 * Builds the settings and the factory that make a QuicSession speak DNS over QUIC or DNS over
 * HTTP/3, chosen by the address's scheme. The session calls the factory for each connection it
 * opens, so what it captures must serve repeatedly.
 */
#include "session/quic/quic_transport.h"

#include "session/quic/doq_exchanges.h"

namespace ovelund::session {

QuicTransport doqTransport(const dns::ServerAddress& server)
{
    QuicTransport transport;
    transport.settings.alpn = "doq";
    transport.settings.context = "quic " + dns::serverText(server);
    transport.makeExchanges = [](QuicExchangeListener& listener) { return std::make_unique<DoqExchanges>(listener); };
    return transport;
}

QuicTransport http3Transport(const dns::ServerAddress& server, H3Target target)
{
    // The server's control stream and its two QPACK streams, and room for
    // streams of types a client ignores, which some servers open.
    constexpr std::uint64_t http3PeerStreams = 16;
    constexpr std::uint64_t http3NoError = 0x100;
    QuicTransport transport;
    transport.settings.alpn = "h3";
    transport.settings.context = "h3 " + dns::serverText(server);
    transport.settings.peerUniStreams = http3PeerStreams;
    transport.settings.closeCode = http3NoError;
    // The factory outlives this call and so owns the target. It passes the target on without
    // moving it, so that the next connection still finds it whole.
    transport.makeExchanges = [target = std::move(target)](QuicExchangeListener& listener) {
        return std::make_unique<H3Exchanges>(listener, target);
    };
    return transport;
}

QuicTransport quicTransportFor(const dns::ServerAddress& server)
{
    // Any scheme other than h3 ends up as DNS over QUIC.
    if (server.scheme == dns::Scheme::h3) return http3Transport(server, H3Target::of(server));
    return doqTransport(server);
}

}  // namespace ovelund::session
