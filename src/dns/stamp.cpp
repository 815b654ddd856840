#include "dns/stamp.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/percent_encoding.h"

namespace ovelund::dns {
namespace {

constexpr std::size_t propsSize = 8;
constexpr std::size_t publicKeySize = 32;
// A length byte with this bit set says that more elements of the set follow.
constexpr std::uint8_t moreFollow = 0x80;

// What a path may hold as written; anything else is percent-encoded.
constexpr ByteSet pathCharacters{"-._~!$&'()*+,;=:@/%"};

// The value of a base64url character, or nothing for any other byte.
std::optional<unsigned> base64UrlValue(char c)
{
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 26;
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0') + 52;
    if (c == '-') return 62u;
    if (c == '_') return 63u;
    return std::nullopt;
}

// Strict: no padding, no other characters, and the unused low bits of the
// last character zero, so that each byte string has one text only.
Result<Bytes> decodeBase64Url(std::string_view text)
{
    Bytes bytes;
    bytes.reserve(text.size() * 3 / 4);
    unsigned group = 0;
    unsigned bits = 0;
    for (const char c : text) {
        const auto value = base64UrlValue(c);
        if (!value) return fail("invalid base64url: character " + std::to_string(static_cast<unsigned char>(c)));
        group = (group << 6 | *value) & 0xffffu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    if (text.size() % 4 == 1) return fail("invalid base64url: a length of 4n+1 characters");
    if ((group & ((1u << bits) - 1)) != 0) return fail("invalid base64url: unused bits set at the end");
    return bytes;
}

// The fields of a stamp, read from the front.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    bool atEnd() const { return rest_.empty(); }

    Result<std::span<const std::uint8_t>> take(std::size_t count, std::string_view what)
    {
        if (rest_.size() < count) return fail(std::string(what) + " runs past the end");
        const auto taken = rest_.first(count);
        rest_ = rest_.subspan(count);
        return taken;
    }

    // LP: one length byte, then that many bytes.
    Result<std::string> lengthPrefixed(std::string_view what)
    {
        auto length = take(1, what);
        if (!length) return std::unexpected(length.error());
        auto bytes = take((*length)[0], what);
        if (!bytes) return std::unexpected(bytes.error());
        return std::string(bytes->begin(), bytes->end());
    }

    // VLP: elements as LP, each length byte but the last with its high bit
    // set. A set of one empty element is an empty set.
    Result<std::vector<std::string>> set(std::string_view what)
    {
        std::vector<std::string> elements;
        for (bool more = true; more;) {
            auto length = take(1, what);
            if (!length) return std::unexpected(length.error());
            more = ((*length)[0] & moreFollow) != 0;
            auto bytes = take((*length)[0] & static_cast<std::uint8_t>(~moreFollow), what);
            if (!bytes) return std::unexpected(bytes.error());
            elements.emplace_back(bytes->begin(), bytes->end());
        }
        if (elements.size() == 1 && elements[0].empty()) elements.clear();
        return elements;
    }

private:
    std::span<const std::uint8_t> rest_;
};

std::optional<std::uint16_t> portNumber(std::string_view digits)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, isDigit)) return std::nullopt;
    unsigned value = 0;
    for (const char digit : digits) value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "name", "name:port", "[2001:db8::1]", "[2001:db8::1]:port", ":port", "":
// the part before the port (brackets taken off) and the port.
struct HostAndPort {
    std::string host;
    std::optional<std::uint16_t> port;
};

std::optional<HostAndPort> splitPort(std::string_view text)
{
    HostAndPort split;
    std::string_view portText;
    bool hasPort = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        split.host = text.substr(1, close - 1);
        const auto after = text.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : after;
    } else {
        const auto colon = text.find(':');
        // Only a bracketed IPv6 address may hold a ":".
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
        split.host = text.substr(0, colon);
        hasPort = colon != std::string_view::npos;
        if (hasPort) portText = text.substr(colon + 1);
    }
    if (hasPort) {
        split.port = portNumber(portText);
        if (!split.port) return std::nullopt;
    }
    return split;
}

std::uint16_t defaultPort(StampProtocol protocol)
{
    switch (protocol) {
    case StampProtocol::plain: return 53;
    case StampProtocol::dnscrypt:
    case StampProtocol::https: return 443;
    case StampProtocol::tls:
    case StampProtocol::quic: return 853;
    }
    return 0;
}

std::optional<StampProtocol> knownProtocol(std::uint8_t byte)
{
    if (byte > static_cast<std::uint8_t>(StampProtocol::quic)) return std::nullopt;
    return static_cast<StampProtocol>(byte);
}

std::string hexByteText(std::uint8_t byte)
{
    constexpr std::string_view digits = "0123456789abcdef";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0xf];
}

// The fields after the address, as the protocol lays them out; the port
// that the host name gives, if any.
Result<std::optional<std::uint16_t>> readProtocolFields(FieldReader& reader, Stamp& stamp)
{
    if (stamp.protocol == StampProtocol::plain) return std::nullopt;
    if (stamp.protocol == StampProtocol::dnscrypt) {
        auto key = reader.lengthPrefixed("public key");
        if (!key) return std::unexpected(key.error());
        if (key->size() != publicKeySize) {
            return fail("public key of " + std::to_string(key->size()) + " bytes, not " +
                        std::to_string(publicKeySize));
        }
        stamp.publicKey.assign(key->begin(), key->end());
        auto provider = reader.lengthPrefixed("provider name");
        if (!provider) return std::unexpected(provider.error());
        if (provider->empty()) return fail("empty provider name");
        stamp.providerName = std::move(*provider);
        return std::nullopt;
    }

    auto hashes = reader.set("hashes");
    if (!hashes) return std::unexpected(hashes.error());
    for (const std::string& hash : *hashes) {
        CertificateHash digest{};
        if (hash.size() != digest.size()) {
            return fail("certificate hash of " + std::to_string(hash.size()) + " bytes, not " +
                        std::to_string(digest.size()));
        }
        std::ranges::copy(hash, digest.begin());
        stamp.hashes.push_back(digest);
    }
    auto hostName = reader.lengthPrefixed("host name");
    if (!hostName) return std::unexpected(hostName.error());
    if (hostName->empty()) return fail("empty host name");
    const auto named = splitPort(*hostName);
    if (!named || named->host.empty()) return fail("invalid host name " + *hostName);
    stamp.hostName = named->host;
    if (stamp.protocol == StampProtocol::https) {
        auto path = reader.lengthPrefixed("path");
        if (!path) return std::unexpected(path.error());
        // The query string is the request's own.
        if (!path->empty() && (!path->starts_with('/') || path->contains('?') || path->contains('#'))) {
            return fail("path " + *path + " is not an absolute path");
        }
        stamp.path = std::move(*path);
    }
    if (!reader.atEnd()) {
        auto bootstrap = reader.set("bootstrap addresses");
        if (!bootstrap) return std::unexpected(bootstrap.error());
        stamp.bootstrap = std::move(*bootstrap);
    }
    return named->port;
}

}  // namespace

Result<Stamp> decodeStamp(std::string_view payload)
{
    const auto parseFault = [&payload](const Error& why) {
        return fail("failed to parse sdns://" + std::string(payload), why);
    };
    auto bytes = decodeBase64Url(payload);
    if (!bytes) return parseFault(bytes.error());
    FieldReader reader(*bytes);
    auto protocolByte = reader.take(1, "protocol");
    if (!protocolByte) return parseFault(protocolByte.error());
    const auto protocol = knownProtocol((*protocolByte)[0]);
    if (!protocol) return fail("unsupported stamp protocol " + hexByteText((*protocolByte)[0]));

    Stamp stamp;
    stamp.protocol = *protocol;
    auto props = reader.take(propsSize, "properties");
    if (!props) return parseFault(props.error());
    for (std::size_t i = propsSize; i-- > 0;) stamp.props = stamp.props << 8 | (*props)[i];
    auto address = reader.lengthPrefixed("address");
    if (!address) return parseFault(address.error());
    stamp.address = std::move(*address);

    // Plain DNS and DNSCrypt have nothing else to reach the server by.
    const bool nameOptional = stamp.protocol != StampProtocol::plain && stamp.protocol != StampProtocol::dnscrypt;
    const auto invalidAddress = [&stamp] { return fail("invalid server stamp address " + stamp.address); };
    const auto split = splitPort(stamp.address);
    if (!split || (split->host.empty() && !nameOptional)) return invalidAddress();
    if (!split->host.empty()) {
        const auto ip = parseIpAddress(split->host);
        // An IPv6 address must be in brackets, where its ":" are no port's.
        if (!ip || (!ip->isIpv4) != stamp.address.starts_with('[')) return invalidAddress();
        stamp.ip = *ip;
    }

    auto hostNamePort = readProtocolFields(reader, stamp);
    if (!hostNamePort) return parseFault(hostNamePort.error());
    if (!reader.atEnd()) return parseFault(Error("trailing bytes after the last field"));
    // A port given with the host name counts when the address gave none.
    stamp.port = split->port.value_or(hostNamePort->value_or(defaultPort(stamp.protocol)));
    return stamp;
}

Result<ServerAddress> stampServer(const Stamp& stamp)
{
    ServerAddress server;
    server.port = stamp.port;
    switch (stamp.protocol) {
    case StampProtocol::plain:
        server.scheme = Scheme::udp;
        server.literal = stamp.ip;
        server.host = stamp.ip->isIpv4 ? formatIpv4(stamp.ip->ipv4()) : formatIpv6(stamp.ip->bytes);
        return server;
    case StampProtocol::dnscrypt: return fail("DNSCrypt is not supported yet");
    case StampProtocol::https: server.scheme = Scheme::https; break;
    case StampProtocol::tls: server.scheme = Scheme::tls; break;
    case StampProtocol::quic: server.scheme = Scheme::quic; break;
    }
    server.host = stamp.hostName;
    if (auto literal = parseIpAddress(server.host)) {
        server.literal = *literal;
    } else if (!isHostName(server.host)) {
        return fail("invalid address " + server.host + ": neither an IP address nor a valid host name");
    }
    // The HTTPS client connects to an IP address in the URL and nowhere else.
    if (server.scheme == Scheme::https && server.literal && stamp.ip && server.literal->bytes != stamp.ip->bytes) {
        return fail("invalid address " + server.host + ": not the stamp's address " + stamp.address);
    }
    server.connectTo = stamp.ip;
    server.path = percentEncode(stamp.path, pathCharacters);
    server.certificateHashes = stamp.hashes;
    return server;
}

}  // namespace ovelund::dns
