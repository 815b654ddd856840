#include "support/dns_reply.h"

#include <algorithm>
#include <stdexcept>

#include "dns/wire.h"

namespace ovelund::testing {

AnswerRecord aRecord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return {dns::RecordType::A, {a, b, c, d}};
}

std::vector<std::uint8_t> replyTo(std::span<const std::uint8_t> query, const std::vector<AnswerRecord>& answers,
                                  std::uint16_t flags)
{
    constexpr std::size_t headerSize = 12;
    if (query.size() < headerSize) throw std::invalid_argument("replyTo: a query holds at least its header");
    // The query holds its header and its question and nothing after them.
    dns::Bytes reply;
    reply.reserve(query.size() + answers.size() * 32);
    reply.insert(reply.end(), query.begin(), query.begin() + 2);
    dns::appendU16(reply, flags);
    reply.insert(reply.end(), query.begin() + 4, query.begin() + 6);
    dns::appendU16(reply, static_cast<std::uint16_t>(answers.size()));
    dns::appendU16(reply, 0);
    dns::appendU16(reply, 0);
    reply.insert(reply.end(), query.begin() + headerSize, query.end());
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

std::vector<std::uint8_t> frameOf(std::span<const std::uint8_t> message)
{
    // Sized first and filled by index: g++ 12 warns of bounds it imagines in
    // the inserting forms when optimising.
    std::vector<std::uint8_t> frame(2 + message.size());
    frame[0] = static_cast<std::uint8_t>(message.size() >> 8);
    frame[1] = static_cast<std::uint8_t>(message.size() & 0xff);
    std::ranges::copy(message, frame.begin() + 2);
    return frame;
}

}  // namespace ovelund::testing
