#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/ip_address.h"
#include "base/quote.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"

namespace ovelund::fuzz {
namespace {

std::string formatted(const IpAddress& address)
{
    return address.isIpv4 ? formatIpv4(address.ipv4()) : formatIpv6(address.bytes);
}

// The C library's strict reading of the same text, as the bytes parseIpAddress
// gives: dotted IPv4 held IPv4-mapped.
std::optional<IpAddress> libcReading(std::string_view text)
{
    // inet_pton stops at a NUL byte; such a text is no address.
    if (text.contains('\0')) return std::nullopt;
    const std::string terminated{text};
    IpAddress address;
    Ipv4Bytes v4{};
    if (inet_pton(AF_INET, terminated.c_str(), v4.data()) == 1) {
        address.isIpv4 = true;
        address.bytes[10] = 0xff;
        address.bytes[11] = 0xff;
        std::ranges::copy(v4, address.bytes.begin() + 12);
        return address;
    }
    if (inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

// The text form of an address reads back as the same bytes and prints the
// same again.
Status checkFormatted(const IpAddress& address)
{
    const std::string text = formatted(address);
    const auto again = parseIpAddress(text);
    if (!again) return fail("its text " + quote(text) + " does not parse: " + again.error().text());
    if (again->bytes != address.bytes) return fail("its text " + quote(text) + " reads as other bytes");
    if (formatted(*again) != text) return fail("its text " + quote(text) + " prints as " + quote(formatted(*again)));
    return {};
}

}  // namespace

// parseIpAddress accepts what the C library's inet_pton accepts, with the
// same bytes; formatting and reading back is exact, from text and from any
// 16 bytes.
Status checkIpAddress(std::span<const std::uint8_t> input)
{
    const std::string_view text = asText(input);
    const auto parsed = parseIpAddress(text);
    const auto reference = libcReading(text);
    if (parsed.has_value() != reference.has_value()) {
        if (parsed) return fail("address " + quote(text) + ": accepted, but inet_pton refuses it");
        return fail("address " + quote(text) + ": refused (" + parsed.error().text() + "), but inet_pton accepts it");
    }
    if (parsed) {
        if (parsed->isIpv4 != reference->isIpv4 || parsed->bytes != reference->bytes)
            return fail("address " + quote(text) + ": read as other bytes than inet_pton reads");
        if (auto checked = checkFormatted(*parsed); !checked) return fail("address " + quote(text), checked.error());
    }

    if (input.size() >= 16) {
        IpAddress address;
        std::ranges::copy(input.first(16), address.bytes.begin());
        if (auto checked = checkFormatted(address); !checked) return fail("16 bytes", checked.error());
    }
    return {};
}

}  // namespace ovelund::fuzz
