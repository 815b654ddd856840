#include "session/udp/reply_match.h"

#include "dns/wire.h"

namespace ovelund::session {

UdpReplyVerdict judgeUdpReply(std::span<const std::uint8_t> datagram, std::uint16_t identifier,
                              const dns::Question& asked, const net::Endpoint& server)
{
    const auto unreadable = [&server](const Error& why) {
        return wrap("read udp " + net::endpointText(server) + ": invalid reply", why);
    };
    if (datagram.size() < 2 || dns::readU16(datagram, 0) != identifier) return NotTheReply{};
    // A truncated reply may be cut anywhere after its header.
    auto header = dns::parseHeader(datagram);
    if (!header) return unreadable(header.error());
    // Our own query sent back, or anyone's: no answer to wait for.
    if (!header->isResponse()) return NotTheReply{};
    if (header->truncated()) return AskOverTcp{};
    auto message = dns::parseMessage(datagram);
    if (!message) return unreadable(message.error());
    if (!dns::sameQuestion(*message, asked)) return AskOverTcp{};
    return std::move(*message);
}

}  // namespace ovelund::session
