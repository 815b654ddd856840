#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/base64url.h"

namespace ovelund {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64Url, EncodesEveryRemainderWithoutPaddingAndWithTheUrlSafeLetters)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {bytesOf(""), ""},
        {bytesOf("f"), "Zg"},
        {bytesOf("fo"), "Zm8"},
        {bytesOf("foo"), "Zm9v"},
        {bytesOf("foob"), "Zm9vYg"},
        {bytesOf("fooba"), "Zm9vYmE"},
        {bytesOf("foobar"), "Zm9vYmFy"},
        // The last two letters of the alphabet, where plain base64 has "+" and "/".
        {{0xfb, 0xff, 0xbf}, "-_-_"},
        {{0xfb, 0xff}, "-_8"},
        {{0x00, 0x00, 0x00, 0xff}, "AAAA_w"},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeBase64Url(c.bytes), c.text) << c.text;
}

TEST(Base64, PadsEveryRemainderAndUsesTheStandardLetters)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {bytesOf(""), ""},           {bytesOf("f"), "Zg=="},         {bytesOf("fo"), "Zm8="},
        {bytesOf("foo"), "Zm9v"},    {{0xfb, 0xff, 0xbf}, "+/+/"},  {{0xfb, 0xff}, "+/8="},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeBase64(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace ovelund
