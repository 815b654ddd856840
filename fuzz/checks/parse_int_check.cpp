#include <charconv>
#include <string>

#include "base/parse_int.h"
#include "base/quote.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"

namespace ovelund::fuzz {

// parseInt agrees with std::from_chars (which takes no "+"): the same
// value, or the same kind of error; and a value prints and reads back.
Status checkParseInt(std::span<const std::uint8_t> input)
{
    const std::string_view text = asText(input);
    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') digits.remove_prefix(1);
    std::int64_t expected = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    const bool syntaxOk = !digits.empty() && end == digits.data() + digits.size() && error != std::errc::invalid_argument;

    const std::string context = "integer " + quote(text);
    const auto parsed = parseInt(text);
    if (!syntaxOk || error == std::errc::result_out_of_range) {
        if (parsed) return fail(context + ": read as " + std::to_string(*parsed) + ", but from_chars refuses it");
        const std::string_view reason = syntaxOk ? "value out of range" : "invalid syntax";
        if (parsed.error().text() != "parse int: parsing " + quote(text) + ": " + std::string(reason))
            return fail(context + ": error " + quote(parsed.error().text()) + " where the reason is " + std::string(reason));
        return {};
    }
    if (!parsed) return fail(context + ": refused (" + parsed.error().text() + "), but from_chars reads it");
    if (*parsed != expected)
        return fail(context + ": read as " + std::to_string(*parsed) + ", from_chars reads " + std::to_string(expected));
    const std::string printed = std::to_string(*parsed);
    if (const auto again = parseInt(printed); !again || *again != *parsed)
        return fail(context + ": its value printed as " + printed + " does not read back");
    return {};
}

}  // namespace ovelund::fuzz
