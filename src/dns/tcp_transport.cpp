#include "dns/tcp_transport.h"

#include <string>

#include "dns/framed_exchange.h"

namespace ovelund::dns {
namespace {

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(Socket& socket) : socket_(socket) {}

    Status send(std::span<const std::uint8_t> bytes, const Deadline& deadline) override
    {
        return socket_.send(bytes, deadline);
    }

    Result<std::size_t> receive(std::span<std::uint8_t> buffer, const Deadline& deadline) override
    {
        return socket_.receive(buffer, deadline);
    }

private:
    Socket& socket_;
};

}  // namespace

Result<Message> TcpClient::exchange(std::span<const std::uint8_t> query)
{
    return exchangeOverTcp(server_, query, Deadline::after(timeout_));
}

Result<Message> exchangeOverTcp(ServerConnector& server, std::span<const std::uint8_t> query,
                                const Deadline& deadline)
{
    if (auto framable = checkFramable(query); !framable) return std::unexpected(framable.error());
    auto socket = server.connect(SocketType::stream, deadline);
    if (!socket) return std::unexpected(socket.error());
    SocketStream stream(*socket);
    return exchangeFramed(stream, query, deadline, "tcp " + endpointText(socket->peer()));
}

}  // namespace ovelund::dns
