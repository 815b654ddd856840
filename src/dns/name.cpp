#include "dns/name.h"

namespace ovelund::dns {

namespace {

constexpr std::size_t maxLabelLength = 63;
constexpr std::size_t maxNameLength = 255;  // wire form, root label included

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One byte of a label out of presentation text at `i`, moving `i` past it.
Result<std::uint8_t> nextLabelByte(std::string_view text, std::size_t& i)
{
    if (text[i] != '\\') return static_cast<std::uint8_t>(text[i++]);
    if (i + 1 >= text.size()) return fail("bad escape in domain name");
    if (!isDigit(text[i + 1])) {
        const char escaped = text[i + 1];
        i += 2;
        return static_cast<std::uint8_t>(escaped);
    }
    if (i + 3 >= text.size() || !isDigit(text[i + 2]) || !isDigit(text[i + 3]))
        return fail("bad escape in domain name");
    const int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
    if (value > 255) return fail("bad escape in domain name");
    i += 4;
    return static_cast<std::uint8_t>(value);
}

std::uint8_t asciiLower(std::uint8_t byte)
{
    return byte >= 'A' && byte <= 'Z' ? static_cast<std::uint8_t>(byte + ('a' - 'A')) : byte;
}

}  // namespace

std::string makeAbsolute(std::string_view name)
{
    std::string absolute{name};
    if (!name.empty() && name.back() == '.') {
        std::size_t backslashes = 0;
        for (std::size_t i = name.size() - 1; i > 0 && name[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 0) return absolute;
    }
    absolute += '.';
    return absolute;
}

Result<Bytes> encodeName(std::string_view absoluteName)
{
    if (absoluteName == ".") return Bytes{0};
    // An empty text would otherwise pass as the root, which is written ".".
    if (absoluteName.empty()) return fail("domain name is not absolute");
    Bytes wire;
    wire.reserve(absoluteName.size() + 1);
    std::size_t labelStart = 0;  // where the current label's length byte goes
    wire.push_back(0);
    for (std::size_t i = 0; i < absoluteName.size();) {
        if (absoluteName[i] == '.') {
            const std::size_t length = wire.size() - labelStart - 1;
            if (length == 0) return fail("empty label in domain name");
            wire[labelStart] = static_cast<std::uint8_t>(length);
            labelStart = wire.size();
            wire.push_back(0);
            ++i;
            continue;
        }
        const auto byte = nextLabelByte(absoluteName, i);
        if (!byte) return std::unexpected(byte.error());
        wire.push_back(*byte);
        if (wire.size() - labelStart - 1 > maxLabelLength)
            return fail("domain name label longer than 63 bytes");
    }
    // Only the root label may still be open: anything else lacked its final dot.
    if (labelStart != wire.size() - 1) return fail("domain name is not absolute");
    if (wire.size() > maxNameLength) return fail("domain name longer than 255 bytes");
    return wire;
}

Result<Bytes> readName(std::span<const std::uint8_t> message, std::size_t& offset)
{
    Bytes name;
    std::size_t pos = offset;
    std::size_t earliestRead = offset;  // a pointer must lead before this
    bool jumped = false;
    for (;;) {
        if (pos >= message.size()) return fail("domain name runs past the end of the message");
        const std::uint8_t length = message[pos];
        if ((length & 0xc0) == 0xc0) {
            if (pos + 1 >= message.size()) return fail("domain name runs past the end of the message");
            const std::size_t target = static_cast<std::size_t>(length & 0x3f) << 8 | message[pos + 1];
            if (target >= message.size()) return fail("compression pointer past the end of the message");
            if (target >= earliestRead) return fail("compression pointer does not lead to an earlier name");
            if (!jumped) offset = pos + 2;
            jumped = true;
            pos = earliestRead = target;
            continue;
        }
        if ((length & 0xc0) != 0) return fail("unsupported label type in domain name");
        if (pos + 1 + length > message.size()) return fail("domain name runs past the end of the message");
        if (name.size() + 1 + length > maxNameLength) return fail("domain name longer than 255 bytes");
        name.insert(name.end(), message.begin() + static_cast<std::ptrdiff_t>(pos),
                    message.begin() + static_cast<std::ptrdiff_t>(pos + 1 + length));
        pos += 1 + length;
        if (length == 0) break;
    }
    if (!jumped) offset = pos;
    return name;
}

bool sameNameIgnoringCase(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    if (a.size() != b.size()) return false;
    // Length bytes are at most 63 and so never fold.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace ovelund::dns
