#include "base/duration_text.h"

namespace ovelund {

namespace {

constexpr std::uint64_t microsecond = 1000;
constexpr std::uint64_t millisecond = 1000 * microsecond;
constexpr std::uint64_t second = 1000 * millisecond;

// `count` in a unit of `scale` nanoseconds (a power of ten): the whole part,
// then the remainder as decimals without trailing zeros.
void appendScaled(std::string& out, std::uint64_t count, std::uint64_t scale)
{
    out += std::to_string(count / scale);
    std::uint64_t fraction = count % scale;
    if (fraction == 0) return;
    std::string decimals;
    for (std::uint64_t digit = scale / 10; digit > 0; digit /= 10) {
        decimals += static_cast<char>('0' + fraction / digit);
        fraction %= digit;
    }
    decimals.erase(decimals.find_last_not_of('0') + 1);
    out += '.';
    out += decimals;
}

}  // namespace

std::string durationText(std::int64_t nanoseconds)
{
    if (nanoseconds == 0) return "0s";

    std::string out;
    // Unsigned negation keeps the smallest value, whose magnitude has no
    // signed counterpart, well defined.
    std::uint64_t magnitude = static_cast<std::uint64_t>(nanoseconds);
    if (nanoseconds < 0) {
        out += '-';
        magnitude = ~magnitude + 1;
    }

    if (magnitude < microsecond) {
        out += std::to_string(magnitude);
        out += "ns";
    } else if (magnitude < millisecond) {
        appendScaled(out, magnitude, microsecond);
        out += "\xc2\xb5s";  // the micro sign, U+00B5, in UTF-8
    } else if (magnitude < second) {
        appendScaled(out, magnitude, millisecond);
        out += "ms";
    } else {
        const std::uint64_t wholeSeconds = magnitude / second;
        const std::uint64_t hours = wholeSeconds / 3600;
        const std::uint64_t minutes = wholeSeconds / 60 % 60;
        if (hours > 0) out += std::to_string(hours) + "h";
        if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
        appendScaled(out, magnitude % (60 * second), second);
        out += "s";
    }
    return out;
}

}  // namespace ovelund
