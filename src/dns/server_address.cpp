#include "dns/server_address.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/url.h"

namespace ovelund::dns {
namespace {

struct SchemeEntry {
    std::string_view name;
    Scheme scheme;
    std::uint16_t defaultPort;
};

constexpr std::array<SchemeEntry, 7> schemes{{
    {"udp", Scheme::udp, 53},
    {"tcp", Scheme::tcp, 53},
    {"tls", Scheme::tls, 853},
    {"https", Scheme::https, 443},
    {"h3", Scheme::h3, 443},
    {"quic", Scheme::quic, 853},
    {"sdns", Scheme::sdns, 0},
}};

const SchemeEntry* findScheme(std::string_view name)
{
    const auto found = std::ranges::find(schemes, name, &SchemeEntry::name);
    return found == schemes.end() ? nullptr : &*found;
}

Result<std::uint16_t> readPort(std::string_view digits)
{
    // The URL parser lets only digits through; the value is what is checked.
    unsigned value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
        if (value > 65535) return fail("invalid port " + std::string(digits) + ": not a number from 0 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "udp:", "ftp:": a URL scheme and its ":", nothing else.
bool isSchemeAlone(std::string_view address)
{
    if (!address.ends_with(':')) return false;
    const auto url = Url::parse(address);
    return url && url->scheme().size() + 1 == address.size();
}

}  // namespace

Result<ServerAddress> parseServerAddress(std::string_view address)
{
    std::string text{address};
    if (isSchemeAlone(address)) {
        // What an address with a scheme and nothing more prints as: "udp://"
        // prints "udp:".
        text += "//";
    } else if (!address.contains("://")) {
        text.insert(0, "udp://");
    }

    auto url = Url::parse(text);
    if (!url) return fail("failed to parse " + std::string(address), url.error());

    const SchemeEntry* entry = findScheme(url->scheme());
    if (entry == nullptr) return fail("unsupported url scheme: " + url->scheme());
    ServerAddress server;
    server.scheme = entry->scheme;
    const auto noHost = [&] { return fail("invalid address " + std::string(address) + ": no host given"); };
    // A stamp's payload stands where the host would.
    if (server.scheme == Scheme::sdns) {
        if (url->host().empty()) return noHost();
        server.host = text.substr(text.find("://") + 3);
        return server;
    }

    server.port = entry->defaultPort;
    if (!url->port().empty()) {
        auto port = readPort(url->port());
        if (!port) return std::unexpected(port.error());
        server.port = *port;
    }

    server.host = url->hostName();
    if (server.host.empty()) return noHost();
    if (auto literal = parseIpAddress(server.host)) {
        server.literal = *literal;
    } else if (!isHostName(server.host)) {
        return fail("invalid address " + server.host + ": neither an IP address nor a valid host name");
    }
    server.user = url->user();
    server.path = url->escapedPath();
    return server;
}

// A last label of digits alone would be read as a short form of an IPv4
// address by some resolvers, so it is refused.
bool isHostName(std::string_view name)
{
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::string_view lastLabel;
    while (!name.empty()) {
        const auto dot = name.find('.');
        const auto label = name.substr(0, dot);
        if (label.empty() || label.size() > 63 || !std::ranges::all_of(label, isNameCharacter)) return false;
        lastLabel = label;
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    return !std::ranges::all_of(lastLabel, [](char c) { return c >= '0' && c <= '9'; });
}

std::string serverText(const ServerAddress& server)
{
    // Only an IPv6 address holds a ":".
    return (server.host.contains(':') ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

}  // namespace ovelund::dns
