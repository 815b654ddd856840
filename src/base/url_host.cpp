#include "base/url_host.h"

#include "base/ip_address.h"
#include "base/percent_encoding.h"
#include "base/quote.h"

namespace ovelund {

namespace {

// A bracket in a zone would be read as the start or the end of the IP
// literal around it.
constexpr ByteSet zoneCharacters = urlHostCharacters.minus("[]");
constexpr ByteSet lowerCaseZoneCharacters = zoneCharacters.minus(upperCaseLetters);

bool isNonAscii(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

bool isOptionalPort(std::string_view colonPort)
{
    if (colonPort.empty()) return true;
    if (colonPort.front() != ':') return false;
    return colonPort.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

Error invalidPort(std::string_view colonPort)
{
    return Error("invalid port " + quote(colonPort) + " after host");
}

// A host escape may only stand for a byte of 0x80 or above (UTF-8 names),
// or be "%25", the percent sign that introduces an IPv6 zone.
bool isAllowedHostEscape(std::string_view escape)
{
    return escape == "%25" || isNonAscii(hexByte(escape[1], escape[2]));
}

// A zone escape may stand for any byte that could be written directly, or
// for the space and the percent sign that some systems' zone names hold.
bool isAllowedZoneEscape(std::string_view escape)
{
    const char byte = hexByte(escape[1], escape[2]);
    return byte == ' ' || byte == '%' || isNonAscii(byte) || urlHostCharacters.contains(byte);
}

Result<std::string> decodeHostText(std::string_view text, bool (*isAllowedEscape)(std::string_view))
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            const auto escape = text.substr(i, 3);
            if (escape.size() < 3 || !isHexDigit(escape[1]) || !isHexDigit(escape[2]) || !isAllowedEscape(escape)) {
                return std::unexpected(invalidEscape(escape));
            }
            decoded += hexByte(escape[1], escape[2]);
            i += 2;
        } else if (isNonAscii(c) || urlHostCharacters.contains(c)) {
            decoded += c;
        } else {
            return fail("invalid character " + quote(text.substr(i, 1)) + " in host name");
        }
    }
    return decoded;
}

// The text between the brackets: an IPv6 address, then optionally "%25"
// and a zone.
Result<std::string> parseIpLiteral(std::string_view literal)
{
    const auto zoneStart = literal.find("%25");
    auto address = decodeHostText(literal.substr(0, zoneStart), isAllowedHostEscape);
    if (!address) return address;
    auto parsed = parseIpAddress(*address);
    if (!parsed) return fail("invalid host", parsed.error());
    if (parsed->isIpv4) return fail("invalid IP-literal");
    if (zoneStart == std::string_view::npos) return address;

    auto zone = decodeHostText(literal.substr(zoneStart + 3), isAllowedZoneEscape);
    if (!zone) return zone;
    if (zone->empty()) return fail("invalid host: empty zone");
    return *address + "%" + *zone;
}

Result<UrlHost> parseBracketedHost(std::string_view text, std::size_t open)
{
    const auto close = text.rfind(']');
    if (close == std::string_view::npos || close < open) return fail("missing ']' in host");
    const auto colonPort = text.substr(close + 1);
    if (!isOptionalPort(colonPort)) return std::unexpected(invalidPort(colonPort));
    // Brackets enclose the whole name; nothing may come before them.
    if (open != 0) return fail("invalid IP-literal");

    auto name = parseIpLiteral(text.substr(open + 1, close - open - 1));
    if (!name) return std::unexpected(name.error());
    UrlHost host;
    host.host = "[" + *name + "]" + std::string{colonPort};
    host.name = std::move(*name);
    if (!colonPort.empty()) host.port = colonPort.substr(1);
    return host;
}

}  // namespace

Result<UrlHost> parseUrlHost(std::string_view text)
{
    if (const auto open = text.rfind('['); open != std::string_view::npos) return parseBracketedHost(text, open);

    const auto colon = text.rfind(':');
    if (colon != std::string_view::npos && !isOptionalPort(text.substr(colon))) {
        return std::unexpected(invalidPort(text.substr(colon)));
    }
    auto decoded = decodeHostText(text, isAllowedHostEscape);
    if (!decoded) return std::unexpected(decoded.error());

    UrlHost host;
    host.host = std::move(*decoded);
    // Decoding never yields a ":", so the last one is still the port's.
    const auto portColon = host.host.rfind(':');
    host.name = host.host.substr(0, portColon);
    if (portColon != std::string::npos) host.port = host.host.substr(portColon + 1);
    return host;
}

std::string escapeUrlHost(std::string_view host, DecodedUpperCase upperCase)
{
    // An IP literal's address holds no "%": the first one begins the zone.
    const auto close = host.rfind(']');
    const auto zoneMark = host.find('%');
    if (!host.starts_with('[') || zoneMark == std::string_view::npos || zoneMark > close) {
        return percentEncode(host, urlHostCharacters);
    }
    const ByteSet& zoneKept = upperCase == DecodedUpperCase::escaped ? lowerCaseZoneCharacters : zoneCharacters;
    std::string escaped = percentEncode(host.substr(0, zoneMark), urlHostCharacters);
    escaped += "%25";
    escaped += percentEncode(host.substr(zoneMark + 1, close - zoneMark - 1), zoneKept);
    escaped += host.substr(close);  // "]" and the port's digits
    return escaped;
}

}  // namespace ovelund
