#include "dns/tls_transport.h"

#include <string>

#include "dns/framed_exchange.h"
#include "dns/tls_session.h"

namespace ovelund::dns {

Result<Message> TlsClient::exchange(std::span<const std::uint8_t> query)
{
    if (auto framable = checkFramable(query); !framable) return std::unexpected(framable.error());
    auto socket = server_.connect(SocketType::stream, Deadline::after(timeout_));
    if (!socket) return std::unexpected(socket.error());
    const std::string connection = "tls " + endpointText(socket->peer());
    if (auto set = socket->sendWithoutDelay(); !set) return fail("connect " + connection, set.error());

    const Deadline deadline = Deadline::after(sessionLimit_.count());
    auto session = TlsSession::open(std::move(*socket), address_, roots_, deadline);
    if (!session) return fail("handshake " + connection, session.error());
    auto reply = exchangeFramed(**session, query, deadline, connection);
    (*session)->close(deadline);
    return reply;
}

}  // namespace ovelund::dns
