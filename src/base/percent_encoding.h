#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ovelund {

// A set of bytes, built at compile time from the ASCII letters and digits
// and a list of further characters.
class ByteSet {
public:
    explicit constexpr ByteSet(std::string_view others)
    {
        for (unsigned char c = '0'; c <= '9'; ++c) members_[c] = true;
        for (unsigned char c = 'a'; c <= 'z'; ++c) members_[c] = true;
        for (unsigned char c = 'A'; c <= 'Z'; ++c) members_[c] = true;
        for (char c : others) members_[static_cast<unsigned char>(c)] = true;
    }

    constexpr ByteSet plus(std::string_view others) const
    {
        ByteSet wider = *this;
        for (char c : others) wider.members_[static_cast<unsigned char>(c)] = true;
        return wider;
    }

    constexpr ByteSet minus(std::string_view others) const
    {
        ByteSet narrower = *this;
        for (char c : others) narrower.members_[static_cast<unsigned char>(c)] = false;
        return narrower;
    }

    constexpr bool contains(char c) const { return members_[static_cast<unsigned char>(c)]; }

private:
    std::array<bool, 256> members_{};
};

// What a set leaves out, as `minus(upperCaseLetters)`, to write them as escapes.
inline constexpr std::string_view upperCaseLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

constexpr bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte of the two hexadecimal digits at the start of an escape's digits.
char hexByte(char high, char low);

// `invalid URL escape "%zz"`: the "%" and at most two characters after it.
Error invalidEscape(std::string_view fromPercent);

// Every "%" must begin two hexadecimal digits; each escape becomes its byte.
Result<std::string> percentDecode(std::string_view text);

// Bytes outside `kept` written as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, const ByteSet& kept);

}  // namespace ovelund
