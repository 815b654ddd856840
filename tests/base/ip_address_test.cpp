#include <gtest/gtest.h>

#include "base/ip_address.h"

namespace ovelund {
namespace {

Ipv6Bytes v6(std::initializer_list<unsigned> groups)
{
    Ipv6Bytes bytes{};
    std::size_t i = 0;
    for (unsigned g : groups) {
        bytes[i++] = static_cast<std::uint8_t>(g >> 8);
        bytes[i++] = static_cast<std::uint8_t>(g & 0xff);
    }
    return bytes;
}

TEST(ParseIpAddress, ReadsIpv4AsMappedBytes)
{
    struct Case {
        std::string_view text;
        Ipv4Bytes bytes;
    };
    const Case cases[] = {
        {"192.0.2.1", {192, 0, 2, 1}},
        {"0.0.0.0", {0, 0, 0, 0}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"10.0.100.9", {10, 0, 100, 9}},
    };
    for (const auto& c : cases) {
        const auto address = parseIpAddress(c.text);
        ASSERT_TRUE(address) << c.text << ": " << address.error().text();
        EXPECT_TRUE(address->isIpv4) << c.text;
        EXPECT_TRUE(address->holdsIpv4()) << c.text;
        EXPECT_EQ(address->ipv4(), c.bytes) << c.text;
        EXPECT_TRUE(isIpv4Mapped(address->bytes)) << c.text;
    }
}

TEST(ParseIpAddress, ReadsIpv6Forms)
{
    struct Case {
        std::string_view text;
        Ipv6Bytes bytes;
    };
    const Case cases[] = {
        {"2001:db8::1", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
        {"2001:DB8::1", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1})},
        {"::", v6({})},
        {"::1", v6({0, 0, 0, 0, 0, 0, 0, 1})},
        {"1::", v6({1, 0, 0, 0, 0, 0, 0, 0})},
        {"1:2:3:4:5:6:7:8", v6({1, 2, 3, 4, 5, 6, 7, 8})},
        {"0001:0:00:000:ABCD:ef01:FfFf:0", v6({1, 0, 0, 0, 0xabcd, 0xef01, 0xffff, 0})},
        {"1::8", v6({1, 0, 0, 0, 0, 0, 0, 8})},
        {"1:2:3::5:6:7:8", v6({1, 2, 3, 0, 5, 6, 7, 8})},  // "::" for one group
        {"::2:3:4:5:6:7:8", v6({0, 2, 3, 4, 5, 6, 7, 8})},
        {"1:2:3:4:5:6:7::", v6({1, 2, 3, 4, 5, 6, 7, 0})},
        {"::1.2.3.4", v6({0, 0, 0, 0, 0, 0, 0x102, 0x304})},
        {"::ffff:192.0.2.1", v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x201})},
        {"1:2:3:4:5:6:1.2.3.4", v6({1, 2, 3, 4, 5, 6, 0x102, 0x304})},
        {"1::6:255.0.0.1", v6({1, 0, 0, 0, 0, 6, 0xff00, 1})},
    };
    for (const auto& c : cases) {
        const auto address = parseIpAddress(c.text);
        ASSERT_TRUE(address) << c.text << ": " << address.error().text();
        EXPECT_FALSE(address->isIpv4) << c.text;
        EXPECT_EQ(address->bytes, c.bytes) << c.text;
    }
}

TEST(ParseIpAddress, MappedFormHoldsIpv4WhicheverWayWritten)
{
    for (std::string_view text : {"::ffff:192.0.2.1", "::ffff:c000:201", "0:0:0:0:0:FFFF:C000:0201"}) {
        const auto address = parseIpAddress(text);
        ASSERT_TRUE(address) << text;
        EXPECT_TRUE(address->holdsIpv4()) << text;
        EXPECT_EQ(address->ipv4(), (Ipv4Bytes{192, 0, 2, 1})) << text;
    }
    // IPv4-compatible and near-mapped forms are plain IPv6.
    for (std::string_view text : {"::1.2.3.4", "::fffe:1.2.3.4", "1::ffff:1.2.3.4", "::ffff:0:1.2.3.4"}) {
        const auto address = parseIpAddress(text);
        ASSERT_TRUE(address) << text;
        EXPECT_FALSE(address->holdsIpv4()) << text;
    }
}

TEST(ParseIpAddress, RefusesWhatIsNotExactlyOneAddress)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "empty address text"},
        {"localhost", "no \".\" or \":\" in address text"},
        {"%eth0", "missing IPv6 address"},
        {"%1.2.3.4", "missing IPv6 address"},
        // IPv4
        {"01.2.3.4", "IPv4 field has leading zero"},
        {"1.2.3.00", "IPv4 field has leading zero"},
        {"256.1.1.1", "IPv4 field has value >255"},
        {"1.2.3.1000", "IPv4 field has value >255"},
        {"1.2.3.99999999999999999999", "IPv4 field has value >255"},
        {"1.2.3", "IPv4 address too short"},
        {"1.2.3.", "empty IPv4 field"},
        {"1..2.3", "empty IPv4 field"},
        {".1.2.3", "empty IPv4 field"},
        {"1.2.3.4.", "IPv4 address too long"},
        {"1.2.3.4.5", "IPv4 address too long"},
        {"1.2.3.4 ", "unexpected character"},
        {" 1.2.3.4", "unexpected character"},
        {"+1.2.3.4", "unexpected character"},
        {"1.-2.3.4", "unexpected character"},
        {"1.2.3.4/24", "unexpected character"},
        {"1.2.3.4%eth0", "unexpected character"},
        {"1.2.3.0x4", "unexpected character"},
        {"1.2.3:4", "unexpected character"},
        // IPv6
        {"fe80::1%eth0", "IPv6 zone not allowed"},
        {"fe80::%1", "IPv6 zone not allowed"},
        {"[::1]", "unexpected character"},
        {"[2001:db8::1]", "unexpected character"},
        {"::1/128", "unexpected character"},
        {" ::1", "unexpected character"},
        {"::1 ", "unexpected character"},
        {"::g", "unexpected character"},
        {":::", "unexpected character"},
        {"1:::2", "unexpected character"},
        {":1::2", "IPv6 address begins with a single colon"},
        {"1::2:", "IPv6 address ends with a single colon"},
        {"1::2::3", "more than one \"::\" in IPv6 address"},
        {"::1::", "more than one \"::\" in IPv6 address"},
        {"1:2:3:4:5:6:7:8:9", "too many IPv6 groups"},
        {"1:2:3:4:5:6:7:1.2.3.4", "too many IPv6 groups"},
        {"1:2:3:4:5:6:7", "too few IPv6 groups"},
        {"1:2:3:4:5:6:1.2.3", "IPv4 address too short"},
        {"1:2:3:4:5:1.2.3.4", "too few IPv6 groups"},
        {"1:2:3:4::5:6:7:8", "\"::\" stands for no zero group"},
        {"::1:2:3:4:5:6:7:8", "\"::\" stands for no zero group"},
        {"1:2:3:4:5:6::1.2.3.4", "\"::\" stands for no zero group"},
        {"12345::", "IPv6 group has more than four digits"},
        {"::00000", "IPv6 group has more than four digits"},
        {"::1.2.3.4:5", "unexpected character"},
        {"::01.2.3.4", "IPv4 field has leading zero"},
        {"::ffff:256.0.0.1", "IPv4 field has value >255"},
    };
    for (const auto& c : cases) {
        const auto address = parseIpAddress(c.text);
        ASSERT_FALSE(address) << '"' << c.text << '"';
        EXPECT_EQ(address.error().text(), c.error) << '"' << c.text << '"';
    }
}

TEST(FormatIp, WritesCanonicalText)
{
    struct Case {
        Ipv6Bytes bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {v6({}), "::"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
        {v6({0xabcd, 0xef, 0x100, 0xa, 0, 0, 0, 0}), "abcd:ef:100:a::"},
        {v6({1, 2, 3, 4, 5, 6, 7, 8}), "1:2:3:4:5:6:7:8"},
        {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {v6({1, 0, 2, 0, 3, 0, 4, 0}), "1:0:2:0:3:0:4:0"},
        {v6({1, 0, 0, 2, 0, 0, 0, 3}), "1:0:0:2::3"},              // longest run
        {v6({1, 0, 0, 2, 3, 0, 0, 4}), "1::2:3:0:0:4"},            // first of equal runs
        {v6({0, 0, 1, 2, 3, 4, 0, 0}), "::1:2:3:4:0:0"},
        {v6({0, 1, 0, 0, 0, 0, 0, 0}), "0:1::"},
        {v6({0, 0, 0, 0, 0, 0, 0x102, 0x304}), "::102:304"},       // compatible, not mapped
        {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x201}), "192.0.2.1"},  // mapped
        {v6({0, 0, 0, 0, 0, 0xffff, 0, 0}), "0.0.0.0"},
        {v6({0, 0, 0, 0, 1, 0xffff, 0xc000, 0x201}), "::1:ffff:c000:201"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatIpv6(c.bytes), c.text);

    EXPECT_EQ(formatIpv4({192, 0, 2, 1}), "192.0.2.1");
    EXPECT_EQ(formatIpv4({0, 10, 100, 255}), "0.10.100.255");
}

TEST(FormatIp, CanonicalTextReadsBackToTheSameBytes)
{
    for (std::string_view text : {"2001:DB8:0:0:0:0:0:1", "0:0:1:0:0:0:1:0", "fe80::a:b:c:d", "::ffff:10.1.2.3"}) {
        const auto address = parseIpAddress(text);
        ASSERT_TRUE(address) << text;
        const auto again = parseIpAddress(formatIpv6(address->bytes));
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(again->bytes, address->bytes) << text;
    }
}

}  // namespace
}  // namespace ovelund
