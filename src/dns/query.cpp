#include "dns/query.h"

#include <array>

#include "base/secure_random.h"
#include "dns/name.h"

namespace ovelund::dns {

namespace {

constexpr std::uint16_t flagRecursionDesired = 0x0100;

}  // namespace

Result<Bytes> buildQuery(std::string_view name, RecordType type)
{
    std::array<std::uint8_t, 2> random{};
    if (auto filled = fillSecureRandom(random); !filled) return std::unexpected(filled.error());
    return buildQuery(name, type, readU16(random, 0));
}

Result<Bytes> buildQuery(std::string_view name, RecordType type, std::uint16_t identifier)
{
    const auto wireName = encodeName(makeAbsolute(name));
    if (!wireName) return std::unexpected(wireName.error());
    Bytes message;
    message.reserve(12 + wireName->size() + 4);
    appendU16(message, identifier);
    appendU16(message, flagRecursionDesired);
    appendU16(message, 1);  // questions
    appendU16(message, 0);  // answers
    appendU16(message, 0);  // authority records
    appendU16(message, 0);  // additional records
    message.insert(message.end(), wireName->begin(), wireName->end());
    appendU16(message, static_cast<std::uint16_t>(type));
    appendU16(message, classIn);
    return message;
}

void setIdentifier(std::span<std::uint8_t> message, std::uint16_t identifier)
{
    message[0] = static_cast<std::uint8_t>(identifier >> 8);
    message[1] = static_cast<std::uint8_t>(identifier & 0xff);
}

}  // namespace ovelund::dns
