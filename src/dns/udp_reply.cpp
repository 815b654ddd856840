#include "dns/udp_reply.h"

#include "dns/wire.h"

namespace ovelund::dns {

UdpReplyVerdict judgeUdpReply(std::span<const std::uint8_t> datagram, const Message& asked,
                              const std::string& readContext)
{
    if (datagram.size() < 2 || readU16(datagram, 0) != asked.header.identifier) return NotTheReply{};
    // A truncated reply may be cut anywhere after its header.
    auto header = parseHeader(datagram);
    if (!header) return wrap(readContext + ": invalid reply", header.error());
    if (header->truncated()) return AskOverTcp{};
    auto message = parseMessage(datagram);
    if (!message) return wrap(readContext + ": invalid reply", message.error());
    if (!sameQuestion(*message, asked)) return AskOverTcp{};
    return std::move(*message);
}

}  // namespace ovelund::dns
