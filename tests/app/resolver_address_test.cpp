#include <gtest/gtest.h>

#include "app/resolver_address.h"

namespace ovelund {
namespace {

TEST(ResolverAddress, NormalisesTheArgument)
{
    struct Case {
        std::string_view argument;
        std::string_view address;
    };
    const Case cases[] = {
        {"@", "udp:"},
        {"@1.2.3.4", "udp://1.2.3.4"},
        {"@1.2.3.4:53", "udp://1.2.3.4:53"},
        {"@[2001:DB8::1]", "udp://[2001:db8::1]"},
        {"@[::1]:5353", "udp://[::1]:5353"},
        {"@DNS.Example:53", "udp://dns.example:53"},
        {"@2001:db8::1", "udp://2001:db8::1"},
        {"@HTTPS://DNS.Example/DNS-Query", "https://dns.example/dns-query"},
        {"@https://dns.example/a b?X=Y", "https://dns.example/a%20b?x=y"},
        {"@TLS://Dns.Example:853", "tls://dns.example:853"},
        {"@https://User:Secret@h/p", "https://user:secret@h/p"},
        {"@@x", "udp://@x"},
        // A stamp's payload keeps its case, whatever the case of its scheme.
        {"@SDNS://AbC_-", "sdns://AbC_-"},
        {"@sdns://AQcAAAAAAAAADjIwOC42Ny4yMjAuMjIw", "sdns://AQcAAAAAAAAADjIwOC42Ny4yMjAuMjIw"},
        {"@HTTPS://X/?Stamp=SDNS://AbC", "https://x/?stamp=sdns://AbC"},
    };
    for (const auto& c : cases) {
        auto address = processDNSAddr(c.argument);
        ASSERT_TRUE(address) << c.argument << ": " << address.error().text();
        EXPECT_EQ(*address, c.address) << c.argument;
    }
}

TEST(ResolverAddress, PassesOnTheParserErrorForTheLoweredText)
{
    struct Case {
        std::string_view argument;
        std::string_view error;
    };
    const Case cases[] = {
        {"@://X", R"(parse "://x": missing protocol scheme)"},
        {"@My_DNS://x", R"(parse "my_dns://x": first path segment in URL cannot contain colon)"},
        {"@2001:DB8::A", R"(parse "udp://2001:db8::a": invalid port ":a" after host)"},
        {"@a b", R"(parse "udp://a b": invalid character " " in host name)"},
        {"@[::1", R"(parse "udp://[::1": missing ']' in host)"},
        {"@[1.2.3.4]", R"(parse "udp://[1.2.3.4]": invalid IP-literal)"},
        {"@HTTPS://h/%ZZ#F", R"(parse "https://h/%zz": invalid URL escape "%zz")"},
        {"@https://h/#%Z", R"(parse "https://h/#%z": invalid URL escape "%z")"},
    };
    for (const auto& c : cases) {
        auto address = processDNSAddr(c.argument);
        ASSERT_FALSE(address) << c.argument;
        EXPECT_EQ(address.error().text(), c.error);
    }
}

TEST(ResolverAddress, DisplayHidesThePassword)
{
    EXPECT_EQ(displayedResolver("https://user:secret@host/dns-query"), "https://user:xxxxx@host/dns-query");
    EXPECT_EQ(displayedResolver("https://1.1.1.1/dns-query"), "https://1.1.1.1/dns-query");
    EXPECT_EQ(displayedResolver("tls://user@host"), "tls://user@host");
    EXPECT_EQ(displayedResolver("udp:"), "udp:");
}

}  // namespace
}  // namespace ovelund
