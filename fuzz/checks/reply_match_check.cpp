#include <string>
#include <variant>

#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "dns/name.h"
#include "session/udp/reply_match.h"

namespace ovelund::fuzz {

// judgeUdpReply takes a datagram as the reply only when it is one, whole,
// for the question asked; the question asked is the datagram's own first
// one when it has one, so that matching replies are common.
Status checkReplyMatch(std::span<const std::uint8_t> input)
{
    FuzzInput in(input);
    const std::uint16_t identifier = in.takeU16();
    const auto datagram = in.rest();

    const auto parsed = dns::parseMessage(datagram);
    dns::Question asked{dns::Bytes{7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}, dns::RecordType::A, dns::classIn};
    if (parsed && !parsed->questions.empty()) asked = parsed->questions.front();
    const net::Endpoint server{*parseIpAddress("192.0.2.1"), 53};

    const bool sameIdentifier = datagram.size() >= 2 && dns::readU16(datagram, 0) == identifier;
    const auto header = dns::parseHeader(datagram);
    const bool response = header && header->isResponse();
    const auto verdict = session::judgeUdpReply(datagram, identifier, asked, server);

    if (std::holds_alternative<session::NotTheReply>(verdict)) {
        if (sameIdentifier && response) return fail("a response with the query's identifier is ignored");
    } else if (!sameIdentifier) {
        return fail("a datagram with another identifier is taken for the reply");
    } else if (const auto* error = std::get_if<Error>(&verdict)) {
        if (!error->text().starts_with("read udp 192.0.2.1:53: invalid reply: "))
            return fail("unreadable reply reported as " + error->text());
        if (header && (parsed || header->truncated())) return fail("a readable reply reported as unreadable");
    } else if (std::holds_alternative<session::AskOverTcp>(verdict)) {
        if (!response || (!header->truncated() && parsed && dns::sameQuestion(*parsed, asked)))
            return fail("a whole reply to the question asked sends the query over TCP");
    } else {
        const auto& message = std::get<dns::Message>(verdict);
        if (!parsed || !response || header->truncated() || !dns::sameQuestion(message, asked))
            return fail("a reply taken that is no whole reply to the question asked");
    }
    return {};
}

}  // namespace ovelund::fuzz
