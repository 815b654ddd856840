#include <algorithm>
#include <string>

#include "base/quote.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "checks/wire_name_check.h"
#include "dns/name.h"

namespace ovelund::fuzz {
namespace {

// A wire-form name in presentation form, escaping dots and backslashes in
// labels and writing any byte that is not printable ASCII as "\DDD".
std::string presentation(std::span<const std::uint8_t> name)
{
    if (name.size() == 1) return ".";
    std::string text;
    for (std::size_t pos = 0; name[pos] != 0; pos += std::size_t{1} + name[pos]) {
        for (const std::uint8_t byte : name.subspan(pos + 1, name[pos])) {
            if (byte == '.' || byte == '\\') {
                text += '\\';
                text += static_cast<char>(byte);
            } else if (byte < 0x21 || byte > 0x7e) {
                const std::string digits = std::to_string(byte);
                text += '\\' + std::string(3 - digits.size(), '0') + digits;
            } else {
                text += static_cast<char>(byte);
            }
        }
        text += '.';
    }
    return text;
}

// A valid name that its presentation form encodes to again.
Status checkEncoded(std::span<const std::uint8_t> wire)
{
    if (auto checked = checkWireName(wire); !checked) return checked;
    const std::string text = presentation(wire);
    const auto again = dns::encodeName(text);
    if (!again) return fail("its presentation form " + quote(text), again.error());
    if (!std::ranges::equal(*again, wire)) return fail("its presentation form " + quote(text) + " encodes differently");
    dns::Bytes upper(wire.begin(), wire.end());
    std::ranges::transform(upper, upper.begin(), [](std::uint8_t byte) {
        return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 'a' + 'A') : byte;
    });
    if (!dns::sameNameIgnoringCase(wire, upper)) return fail("the name differs from itself in upper case");
    return {};
}

Status checkText(std::string_view text)
{
    if (const auto wire = dns::encodeName(text)) {
        if (dns::makeAbsolute(text) != text) return fail("name " + quote(text) + " encodes but is not absolute");
        if (auto checked = checkEncoded(*wire); !checked) return fail("name " + quote(text), checked.error());
    }
    const std::string absolute = dns::makeAbsolute(text);
    if (const auto wire = dns::encodeName(absolute)) {
        if (auto checked = checkEncoded(*wire); !checked) return fail("name " + quote(absolute), checked.error());
    }
    return {};
}

Status checkDecoded(FuzzInput in)
{
    const std::uint8_t start = in.takeByte();
    const auto message = in.rest();
    if (message.empty()) return {};
    const std::size_t begin = start % message.size();
    std::size_t offset = begin;
    const auto name = dns::readName(message, offset);
    if (!name) return {};
    if (offset <= begin || offset > message.size()) return fail("readName leaves its offset out of place");
    if (auto checked = checkEncoded(*name); !checked) return fail("name read from a message", checked.error());
    return {};
}

}  // namespace

// Text to wire form and back (through a presentation form), and wire form
// read from a message to text and back.
Status checkDnsName(std::span<const std::uint8_t> input)
{
    if (auto checked = checkText(asText(input)); !checked) return checked;
    return checkDecoded(FuzzInput(input));
}

}  // namespace ovelund::fuzz
