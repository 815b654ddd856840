#include "dns/udp_transport.h"

#include <array>
#include <string>

#include "dns/tcp_transport.h"
#include "dns/udp_reply.h"

namespace ovelund::dns {

Result<Message> UdpClient::exchange(std::span<const std::uint8_t> query)
{
    const Deadline deadline = Deadline::after(timeout_);
    auto asked = parseMessage(query);
    if (!asked) return fail("invalid query", asked.error());

    {
        auto socket = server_.connect(SocketType::datagram, deadline);
        if (!socket) return std::unexpected(socket.error());
        const auto context = [&socket](std::string_view operation) {
            return std::string(operation) + " udp " + endpointText(socket->peer());
        };
        if (auto sent = socket->send(query, deadline); !sent) return fail(context("write"), sent.error());

        // Left uninitialised: only the bytes received are read.
        std::array<std::uint8_t, maxMessageSize> buffer;
        for (;;) {
            auto got = socket->receiveDatagram(buffer, deadline);
            if (!got) return fail(context("read"), got.error());
            auto verdict = judgeUdpReply(std::span<const std::uint8_t>(buffer).first(*got), *asked, context("read"));
            if (std::holds_alternative<NotTheReply>(verdict)) continue;
            if (std::holds_alternative<AskOverTcp>(verdict)) break;
            if (auto* error = std::get_if<Error>(&verdict)) return std::unexpected(std::move(*error));
            return std::move(std::get<Message>(verdict));
        }
    }
    return exchangeOverTcp(server_, query, deadline);
}

}  // namespace ovelund::dns
