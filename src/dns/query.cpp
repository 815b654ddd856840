#include "dns/query.h"

#include <array>

#include "base/secure_random.h"
#include "dns/name.h"

namespace ovelund::dns {

namespace {

constexpr std::uint16_t flagRecursionDesired = 0x0100;

}  // namespace

Result<std::uint16_t> randomIdentifier()
{
    std::array<std::uint8_t, 2> random{};
    if (auto filled = fillSecureRandom(random); !filled) return std::unexpected(filled.error());
    return readU16(random, 0);
}

Result<Bytes> buildQuery(std::string_view name, RecordType type)
{
    auto identifier = randomIdentifier();
    if (!identifier) return std::unexpected(identifier.error());
    return buildQuery(name, type, *identifier);
}

Result<Bytes> buildQuery(std::string_view name, RecordType type, std::uint16_t identifier)
{
    auto question = questionFor(name, type);
    if (!question) return std::unexpected(question.error());
    return buildQuery(*question, identifier);
}

Result<Question> questionFor(std::string_view name, RecordType type)
{
    auto wireName = encodeName(makeAbsolute(name));
    if (!wireName) return std::unexpected(wireName.error());
    return Question{std::move(*wireName), type, classIn};
}

Bytes buildQuery(const Question& question, std::uint16_t identifier)
{
    Bytes message;
    message.reserve(headerSize + question.name.size() + 4);
    appendU16(message, identifier);
    appendU16(message, flagRecursionDesired);
    appendU16(message, 1);  // questions
    appendU16(message, 0);  // answers
    appendU16(message, 0);  // authority records
    appendU16(message, 0);  // additional records
    message.insert(message.end(), question.name.begin(), question.name.end());
    appendU16(message, static_cast<std::uint16_t>(question.type));
    appendU16(message, question.questionClass);
    return message;
}

void setIdentifier(std::span<std::uint8_t> message, std::uint16_t identifier)
{
    message[0] = static_cast<std::uint8_t>(identifier >> 8);
    message[1] = static_cast<std::uint8_t>(identifier & 0xff);
}

}  // namespace ovelund::dns
