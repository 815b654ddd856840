#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/duration_text.h"
#include "base/quote.h"
#include "checks/fuzz_checks.h"

namespace ovelund::fuzz {
namespace {

struct Unit {
    std::string_view name;
    std::uint64_t nanoseconds;
};

// Longest names first, so that "ms" is not read as "m".
constexpr std::array<Unit, 6> units{{
    {"ms", 1'000'000},
    {"ns", 1},
    {"\xc2\xb5s", 1'000},
    {"h", 3'600'000'000'000},
    {"m", 60'000'000'000},
    {"s", 1'000'000'000},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The nanoseconds a text of durationText's form stands for: an optional "-",
// then numbers with a unit each, larger units first, a unit's decimals
// without trailing zeros. Nothing when the text is not of that form or the
// magnitude does not fit 64 bits.
std::optional<std::int64_t> readDurationText(std::string_view text)
{
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t total = 0;
    std::uint64_t previousUnit = UINT64_MAX;
    while (!text.empty()) {
        std::uint64_t whole = 0;
        std::size_t pos = 0;
        for (; pos < text.size() && isDigit(text[pos]); ++pos) {
            if (__builtin_mul_overflow(whole, 10, &whole) ||
                __builtin_add_overflow(whole, static_cast<std::uint64_t>(text[pos] - '0'), &whole))
                return std::nullopt;
        }
        if (pos == 0) return std::nullopt;
        std::string_view decimals;
        if (pos < text.size() && text[pos] == '.') {
            const std::size_t first = ++pos;
            while (pos < text.size() && isDigit(text[pos])) ++pos;
            decimals = text.substr(first, pos - first);
            if (decimals.empty() || decimals.ends_with('0')) return std::nullopt;
        }
        text.remove_prefix(pos);
        const Unit* unit = nullptr;
        for (const Unit& candidate : units) {
            if (text.starts_with(candidate.name)) {
                unit = &candidate;
                break;
            }
        }
        if (unit == nullptr || unit->nanoseconds >= previousUnit) return std::nullopt;
        text.remove_prefix(unit->name.size());
        previousUnit = unit->nanoseconds;

        std::uint64_t value = 0;
        if (__builtin_mul_overflow(whole, unit->nanoseconds, &value)) return std::nullopt;
        std::uint64_t scale = unit->nanoseconds;
        for (const char digit : decimals) {
            if (scale % 10 != 0) return std::nullopt;  // finer than a nanosecond
            scale /= 10;
            if (__builtin_add_overflow(value, static_cast<std::uint64_t>(digit - '0') * scale, &value))
                return std::nullopt;
        }
        if (__builtin_add_overflow(total, value, &total)) return std::nullopt;
    }
    constexpr std::uint64_t smallestMagnitude = std::uint64_t{1} << 63;
    if (total > (negative ? smallestMagnitude : smallestMagnitude - 1)) return std::nullopt;
    return static_cast<std::int64_t>(negative ? ~total + 1 : total);
}

}  // namespace

// Every nanosecond count prints as a text that stands for exactly that count.
Status checkDurationText(std::span<const std::uint8_t> input)
{
    std::array<std::uint8_t, sizeof(std::int64_t)> bytes{};
    std::ranges::copy(input.first(std::min(input.size(), bytes.size())), bytes.begin());
    std::int64_t nanoseconds = 0;
    std::memcpy(&nanoseconds, bytes.data(), bytes.size());

    const std::string text = durationText(nanoseconds);
    const auto read = readDurationText(text);
    if (!read) return fail(std::to_string(nanoseconds) + " ns prints as " + quote(text) + ", which is not of the form");
    if (*read != nanoseconds) {
        return fail(std::to_string(nanoseconds) + " ns prints as " + quote(text) + ", which stands for " +
                    std::to_string(*read) + " ns");
    }
    return {};
}

}  // namespace ovelund::fuzz
