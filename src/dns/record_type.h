#pragma once

#include <cstdint>

namespace ovelund::dns {

// Record types by their numbers; any other number is a valid value too.
enum class RecordType : std::uint16_t {
    A = 1,
    CNAME = 5,
    TXT = 16,
    RP = 17,
    AAAA = 28,
    SPF = 99,
    AVC = 258,
    RESINFO = 261,
};

// Types whose data is a list of character-strings, like TXT.
constexpr bool holdsStrings(RecordType type)
{
    return type == RecordType::TXT || type == RecordType::SPF || type == RecordType::AVC ||
           type == RecordType::RESINFO;
}

inline constexpr std::uint16_t classIn = 1;

}  // namespace ovelund::dns
