#include "dns/udp_transport.h"

#include <array>
#include <string>

#include "dns/tcp_transport.h"
#include "dns/wire.h"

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
            const auto reply = std::span<const std::uint8_t>(buffer).first(*got);
            if (reply.size() < 2 || readU16(reply, 0) != asked->header.identifier) continue;

            // A truncated reply may be cut anywhere after its header.
            auto header = parseHeader(reply);
            if (!header) return fail(context("read") + ": invalid reply", header.error());
            if (header->truncated()) break;
            auto message = parseMessage(reply);
            if (!message) return fail(context("read") + ": invalid reply", message.error());
            if (sameQuestion(*message, *asked)) return message;
            break;
        }
    }
    return exchangeOverTcp(server_, query, deadline);
}

}  // namespace ovelund::dns
