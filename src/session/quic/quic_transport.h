#pragma once

#include "dns/server_address.h"
#include "session/quic/h3_exchanges.h"
#include "session/quic/quic_session.h"

namespace ovelund::session {

// DNS over QUIC: ALPN "doq", one stream per query.
QuicTransport doqTransport(const dns::ServerAddress& server);

// DNS over HTTPS over HTTP/3 to the target: ALPN "h3", the server's control
// and QPACK streams allowed.
QuicTransport http3Transport(const dns::ServerAddress& server, H3Target target);

// The transport the address's scheme (quic or h3) names.
QuicTransport quicTransportFor(const dns::ServerAddress& server);

}  // namespace ovelund::session
