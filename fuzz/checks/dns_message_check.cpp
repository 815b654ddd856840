#include <algorithm>
#include <string>

#include "checks/fuzz_checks.h"
#include "checks/wire_name_check.h"
#include "dns/message.h"

namespace ovelund::fuzz {
namespace {

bool sameHeader(const dns::Header& a, const dns::Header& b)
{
    return a.identifier == b.identifier && a.flags == b.flags && a.questionCount == b.questionCount &&
           a.answerCount == b.answerCount && a.authorityCount == b.authorityCount &&
           a.additionalCount == b.additionalCount;
}

bool sameQuestionEntry(const dns::Question& a, const dns::Question& b)
{
    return a.name == b.name && a.type == b.type && a.questionClass == b.questionClass;
}

bool sameRecord(const dns::Record& a, const dns::Record& b)
{
    return a.name == b.name && a.type == b.type && a.recordClass == b.recordClass && a.data == b.data;
}

// The questions and answers again as a message without compression, and
// without the sections that are not read.
dns::Bytes uncompressed(const dns::Message& message)
{
    dns::Bytes out;
    dns::appendU16(out, message.header.identifier);
    dns::appendU16(out, message.header.flags);
    dns::appendU16(out, static_cast<std::uint16_t>(message.questions.size()));
    dns::appendU16(out, static_cast<std::uint16_t>(message.answers.size()));
    dns::appendU16(out, 0);
    dns::appendU16(out, 0);
    for (const auto& question : message.questions) {
        out.insert(out.end(), question.name.begin(), question.name.end());
        dns::appendU16(out, static_cast<std::uint16_t>(question.type));
        dns::appendU16(out, question.questionClass);
    }
    for (const auto& record : message.answers) {
        out.insert(out.end(), record.name.begin(), record.name.end());
        dns::appendU16(out, static_cast<std::uint16_t>(record.type));
        dns::appendU16(out, record.recordClass);
        dns::appendU16(out, 0);  // TTL, which is not kept
        dns::appendU16(out, 0);
        dns::appendU16(out, static_cast<std::uint16_t>(record.data.size()));
        out.insert(out.end(), record.data.begin(), record.data.end());
    }
    return out;
}

}  // namespace

// A message that parses has the header parseHeader reads, as many questions
// and answers as the header counts, names in valid uncompressed wire form,
// and reads the same once written again without compression.
Status checkDnsMessage(std::span<const std::uint8_t> input)
{
    const auto header = dns::parseHeader(input);
    if (header.has_value() != (input.size() >= dns::headerSize))
        return fail("a header read from too few bytes, or refused from enough");
    const auto message = dns::parseMessage(input);
    if (!message) return {};
    if (!sameHeader(message->header, *header)) return fail("parseMessage and parseHeader read different headers");
    if (message->questions.size() != header->questionCount || message->answers.size() != header->answerCount)
        return fail("section sizes differ from the header's counts");
    for (const auto& question : message->questions) {
        if (auto checked = checkWireName(question.name); !checked) return fail("question name", checked.error());
    }
    for (const auto& record : message->answers) {
        if (auto checked = checkWireName(record.name); !checked) return fail("answer name", checked.error());
    }
    if (message->questions.size() == 1 && !dns::sameQuestion(*message, message->questions.front()))
        return fail("a reply does not ask its own question");

    const auto again = dns::parseMessage(uncompressed(*message));
    if (!again) return fail("the message written again without compression", again.error());
    if (!(again->header.identifier == header->identifier && again->header.flags == header->flags) ||
        !std::ranges::equal(again->questions, message->questions, sameQuestionEntry) ||
        !std::ranges::equal(again->answers, message->answers, sameRecord))
        return fail("the message written again without compression reads differently");
    return {};
}

}  // namespace ovelund::fuzz
