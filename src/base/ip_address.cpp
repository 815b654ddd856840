#include "base/ip_address.h"

#include <algorithm>
#include <cstddef>

namespace ovelund {
namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<Ipv4Bytes> parseIpv4(std::string_view text)
{
    Ipv4Bytes bytes{};
    std::size_t pos = 0;
    for (std::size_t field = 0; field < bytes.size(); ++field) {
        if (field > 0) {
            if (pos == text.size()) return fail("IPv4 address too short");
            if (text[pos] != '.') return fail("unexpected character");
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && isDecimalDigit(text[pos])) {
            // Capped so that a long run of digits cannot overflow.
            value = std::min(value * 10 + static_cast<unsigned>(text[pos] - '0'), 1000u);
            ++pos;
        }
        const std::size_t digits = pos - start;
        if (digits == 0) {
            if (pos == text.size() || text[pos] == '.') return fail("empty IPv4 field");
            return fail("unexpected character");
        }
        if (digits > 1 && text[start] == '0') return fail("IPv4 field has leading zero");
        if (value > 255) return fail("IPv4 field has value >255");
        bytes[field] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) {
        return fail(text[pos] == '.' ? "IPv4 address too long" : "unexpected character");
    }
    return bytes;
}

Result<Ipv6Bytes> parseIpv6(std::string_view text)
{
    Ipv6Bytes bytes{};
    std::size_t filled = 0;  // bytes written so far
    std::ptrdiff_t gap = -1;  // where "::" stands, as a byte index
    std::size_t pos = 0;

    if (text.starts_with("::")) {
        gap = 0;
        pos = 2;
    } else if (text.starts_with(':')) {
        return fail("IPv6 address begins with a single colon");
    }

    while (pos < text.size()) {
        if (filled == bytes.size()) return fail("too many IPv6 groups");
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && hexValue(text[pos]) >= 0) {
            value = std::min(value * 16 + static_cast<unsigned>(hexValue(text[pos])), 0x10000u);
            ++pos;
        }
        if (pos < text.size() && text[pos] == '.') {
            // A dotted IPv4 tail stands for the last two groups and ends the text.
            if (filled + 4 > bytes.size()) return fail("too many IPv6 groups");
            const auto tail = parseIpv4(text.substr(start));
            if (!tail) return std::unexpected(tail.error());
            std::ranges::copy(*tail, bytes.begin() + static_cast<std::ptrdiff_t>(filled));
            filled += 4;
            pos = text.size();
            break;
        }
        if (pos == start) {
            if (pos < text.size() && text[pos] == '%') return fail("IPv6 zone not allowed");
            return fail("unexpected character");
        }
        if (pos - start > 4) return fail("IPv6 group has more than four digits");
        bytes[filled] = static_cast<std::uint8_t>(value >> 8);
        bytes[filled + 1] = static_cast<std::uint8_t>(value & 0xff);
        filled += 2;

        if (pos == text.size()) break;
        if (text[pos] != ':') {
            return fail(text[pos] == '%' ? "IPv6 zone not allowed" : "unexpected character");
        }
        ++pos;
        if (pos == text.size()) return fail("IPv6 address ends with a single colon");
        if (text[pos] == ':') {
            if (gap >= 0) return fail("more than one \"::\" in IPv6 address");
            gap = static_cast<std::ptrdiff_t>(filled);
            ++pos;
        }
    }

    if (gap < 0) {
        if (filled < bytes.size()) return fail("too few IPv6 groups");
        return bytes;
    }
    if (filled == bytes.size()) return fail("\"::\" stands for no zero group");
    // Move what follows "::" to the end; the bytes in between become the zeros.
    const auto gapAt = bytes.begin() + gap;
    const auto filledEnd = bytes.begin() + static_cast<std::ptrdiff_t>(filled);
    std::copy_backward(gapAt, filledEnd, bytes.end());
    std::fill(gapAt, bytes.end() - (filledEnd - gapAt), std::uint8_t{0});
    return bytes;
}

}  // namespace

bool isIpv4Mapped(const Ipv6Bytes& bytes)
{
    return std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; })
        && bytes[10] == 0xff && bytes[11] == 0xff;
}

bool IpAddress::holdsIpv4() const { return isIpv4 || isIpv4Mapped(bytes); }

Ipv4Bytes IpAddress::ipv4() const { return {bytes[12], bytes[13], bytes[14], bytes[15]}; }

Result<IpAddress> parseIpAddress(std::string_view text)
{
    const std::size_t first = text.find_first_of(".:%");
    if (first == std::string_view::npos) {
        return fail(text.empty() ? "empty address text" : "no \".\" or \":\" in address text");
    }
    IpAddress address;
    switch (text[first]) {
    case '.': {
        const auto v4 = parseIpv4(text);
        if (!v4) return std::unexpected(v4.error());
        address.isIpv4 = true;
        address.bytes[10] = 0xff;
        address.bytes[11] = 0xff;
        std::ranges::copy(*v4, address.bytes.begin() + 12);
        return address;
    }
    case ':': {
        const auto v6 = parseIpv6(text);
        if (!v6) return std::unexpected(v6.error());
        address.bytes = *v6;
        return address;
    }
    default:
        return fail("missing IPv6 address");
    }
}

std::string formatIpv4(const Ipv4Bytes& bytes)
{
    std::string text;
    text.reserve(15);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::string formatIpv6(const Ipv6Bytes& bytes)
{
    if (isIpv4Mapped(bytes)) return formatIpv4({bytes[12], bytes[13], bytes[14], bytes[15]});

    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    }

    // The first longest run of two or more zero groups.
    std::size_t runStart = groups.size();
    std::size_t runLength = 1;
    for (std::size_t i = 0; i < groups.size();) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < groups.size() && groups[end] == 0) ++end;
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        i = end;
    }

    std::string text;
    text.reserve(39);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == runStart) {
            text += "::";
            i += runLength - 1;
            continue;
        }
        if (!text.empty() && !text.ends_with(':')) text += ':';
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = groups[i] >> shift & 0xf;
            if (leading && digit == 0 && shift > 0) continue;
            leading = false;
            text += hexDigits[digit];
        }
    }
    return text;
}

}  // namespace ovelund
