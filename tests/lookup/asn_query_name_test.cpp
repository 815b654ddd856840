#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "lookup/asn_query_name.h"

namespace ovelund {
namespace {

std::string repeatLabel(std::string_view label, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += label;
        if (i + 1 < count) text += '.';
    }
    return text;
}

TEST(ReverseAddr, BuildsTheNameUnderTheZoneOfTheAddress)
{
    const std::string ipv4Name = std::string("1.2.0.192") + std::string(asnZoneV4);
    const std::string docName =
        "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2" + std::string(asnZoneV6);
    struct Case {
        std::string_view address;
        std::string name;
    };
    const Case cases[] = {
        {"192.0.2.1", ipv4Name},
        {"::ffff:192.0.2.1", ipv4Name},
        {"::ffff:c000:201", ipv4Name},
        {"0.0.0.0", "0.0.0.0" + std::string(asnZoneV4)},
        {"255.10.0.1", "1.0.10.255" + std::string(asnZoneV4)},
        {"2001:db8::1", docName},
        {"2001:DB8::1", docName},
        {"::", repeatLabel("0", 32) + std::string(asnZoneV6)},
        {"::1.2.3.4", "4.0.3.0.2.0.1.0." + repeatLabel("0", 24) + std::string(asnZoneV6)},
        {"ABCD:EF01::", repeatLabel("0", 24) + ".1.0.f.e.d.c.b.a" + std::string(asnZoneV6)},
    };
    for (const auto& c : cases) {
        const auto name = reverseAddr(c.address);
        ASSERT_TRUE(name) << c.address << ": " << name.error().text();
        EXPECT_EQ(*name, c.name) << c.address;
        EXPECT_TRUE(name->ends_with('.'));
        EXPECT_TRUE(std::ranges::none_of(*name, [](unsigned char ch) { return std::isupper(ch); }));
    }
}

TEST(ReverseAddr, RefusesTextsThatAreNotAnAddress)
{
    for (std::string_view text :
         {"", "01.2.3.4", "256.1.1.1", "1.2.3", "1.2.3.4 ", "fe80::1%eth0", "[2001:db8::1]", "example.com"}) {
        const auto name = reverseAddr(text);
        ASSERT_FALSE(name) << '"' << text << '"';
        EXPECT_EQ(name.error().text(), "unrecognized address: " + std::string(text));
    }
}

}  // namespace
}  // namespace ovelund
