#include "base/parse_int.h"

#include <limits>
#include <string>

#include "base/quote.h"

namespace ovelund {

namespace {

Error parseIntError(std::string_view text, std::string_view reason)
{
    return Error("parse int: parsing " + quote(text) + ": " + std::string(reason));
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::int64_t> parseInt(std::string_view text)
{
    std::string_view digits = text;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(parseIntError(text, "invalid syntax"));
    for (char c : digits) {
        if (!isAsciiDigit(c)) return std::unexpected(parseIntError(text, "invalid syntax"));
    }

    // The magnitude is gathered unsigned so that the most negative value,
    // one more than the largest positive one, is reachable.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::unexpected(parseIntError(text, "value out of range"));
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // Negating in unsigned arithmetic and converting back is exact for 2^63 as well.
    return static_cast<std::int64_t>(~magnitude + 1);
}

}  // namespace ovelund
