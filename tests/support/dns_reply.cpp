#include "support/dns_reply.h"

#include "dns/wire.h"

namespace ovelund::testing {

AnswerRecord aRecord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return {dns::RecordType::A, {a, b, c, d}};
}

std::vector<std::uint8_t> replyTo(std::span<const std::uint8_t> query, const std::vector<AnswerRecord>& answers,
                                  std::uint16_t flags)
{
    // The query holds its header and its question and nothing after them.
    dns::Bytes reply(query.begin(), query.end());
    reply[2] = static_cast<std::uint8_t>(flags >> 8);
    reply[3] = static_cast<std::uint8_t>(flags & 0xff);
    reply[6] = static_cast<std::uint8_t>(answers.size() >> 8);
    reply[7] = static_cast<std::uint8_t>(answers.size() & 0xff);
    for (const AnswerRecord& answer : answers) {
        reply.insert(reply.end(), {0xc0, 12});
        dns::appendU16(reply, static_cast<std::uint16_t>(answer.type));
        dns::appendU16(reply, dns::classIn);
        reply.insert(reply.end(), {0, 0, 0x01, 0x2c});
        dns::appendU16(reply, static_cast<std::uint16_t>(answer.data.size()));
        reply.insert(reply.end(), answer.data.begin(), answer.data.end());
    }
    return reply;
}

}  // namespace ovelund::testing
