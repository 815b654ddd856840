#include "base/base64url.h"

#include <string_view>

namespace ovelund {

namespace {

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool padded)
{
    std::string text;
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = std::uint32_t{bytes[at]} << 16 | std::uint32_t{bytes[at + 1]} << 8 | bytes[at + 2];
        text += alphabet[group >> 18];
        text += alphabet[group >> 12 & 0x3f];
        text += alphabet[group >> 6 & 0x3f];
        text += alphabet[group & 0x3f];
    }
    // One byte left gives two characters, two bytes give three.
    const std::size_t left = bytes.size() - at;
    if (left > 0) {
        const std::uint32_t group = std::uint32_t{bytes[at]} << 16 | (left == 2 ? std::uint32_t{bytes[at + 1]} << 8 : 0);
        text += alphabet[group >> 18];
        text += alphabet[group >> 12 & 0x3f];
        if (left == 2) text += alphabet[group >> 6 & 0x3f];
        if (padded) text.append(3 - left, '=');
    }
    return text;
}

}  // namespace

std::string encodeBase64Url(std::span<const std::uint8_t> bytes)
{
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string encodeBase64(std::span<const std::uint8_t> bytes)
{
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

}  // namespace ovelund
