#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "base/error.h"
#include "dns/message.h"
#include "net/endpoint.h"

namespace ovelund::session {

// What a datagram from the server means for the query it came for.
struct NotTheReply {};  // another identifier, or no response at all: wait on
struct AskOverTcp {};   // truncated, or a reply to another question

using UdpReplyVerdict = std::variant<NotTheReply, AskOverTcp, dns::Message, Error>;

// Judges one datagram from the server for the query with this identifier
// and question; a reply that cannot be read fails with "read udp
// <server>: invalid reply: ...".
UdpReplyVerdict judgeUdpReply(std::span<const std::uint8_t> datagram, std::uint16_t identifier,
                              const dns::Question& asked, const net::Endpoint& server);

}  // namespace ovelund::session
