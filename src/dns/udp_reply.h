#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"
#include "dns/message.h"

namespace ovelund::dns {

// What a datagram from the server means for the query it came for.
struct NotTheReply {};  // another identifier: wait on
struct AskOverTcp {};   // truncated, or a reply to another question

using UdpReplyVerdict = std::variant<NotTheReply, AskOverTcp, Message, Error>;

// Judges one datagram; `readContext` ("read udp 192.0.2.1:53") leads the
// text of a reply that cannot be read.
UdpReplyVerdict judgeUdpReply(std::span<const std::uint8_t> datagram, const Message& asked,
                              const std::string& readContext);

}  // namespace ovelund::dns
