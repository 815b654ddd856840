#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/resolver_address.h"
#include "dns/server_address.h"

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

TEST(ResolverAddress, DisplayShowsTheNormalFormOnOneLogLine)
{
    EXPECT_EQ(displayedResolver("tls://#x"), "tls://#x");
    EXPECT_EQ(displayedResolver("https://%55:%50w@h/"), "https://%55:xxxxx@h/");
    // A query keeps its bytes in the address, not in the log.
    EXPECT_EQ(displayedResolver("https://h/?q=\xc2\x9b" "2j"), R"(https://h/?q=\u009b2j)");
    EXPECT_EQ(displayedResolver("not a url\x1b"), R"(not a url\x1b)");
}

// The normal form of an argument and how the client reads it: an address
// with a scheme and no host fails as one, over its own scheme, and what the
// argument says survives its printing.
TEST(ResolverAddress, NormalFormsThatTheClientReadsAsTheArgumentMeant)
{
    struct Case {
        std::string_view argument;
        std::string_view address;
        std::optional<std::string_view> clientError;  // none when the client takes the address
    };
    const Case cases[] = {
        {"@tls://#x", "tls://#x", "invalid address tls://#x: no host given"},
        {"@https://?dns=1", "https://?dns=1", "invalid address https://?dns=1: no host given"},
        {"@?", "udp://?", "invalid address udp://?: no host given"},
        {"@#x", "udp://#x", "invalid address udp://#x: no host given"},
        {"@TLS://?A#B", "tls://?a#b", "invalid address tls://?a#b: no host given"},
        {"@tls://", "tls:", "invalid address tls:: no host given"},
        {"@", "udp:", "invalid address udp:: no host given"},
        {"@tls://@", "tls://@", "invalid address tls://@: no host given"},
        {"@tls://:853", "tls://:853", "invalid address tls://:853: no host given"},
        {"@tls:///dns", "tls:///dns", "invalid address tls:///dns: no host given"},
        // An unknown scheme stays one, with or without a host.
        {"@ftp://", "ftp:", "unsupported url scheme: ftp"},
        {"@ftp://#x", "ftp://#x", "unsupported url scheme: ftp"},
        // Without "://" the text is a host: "tls:" is the host "tls".
        {"@tls:", "udp://tls:", std::nullopt},
        // A zone's brackets are escapes in the normal form too; the client
        // takes no zone, and says so of the zone that was written.
        {"@udp://[fe80::1%25a%5Bb]:53", "udp://[fe80::1%25a%5bb]:53",
         "invalid address fe80::1%a[b: neither an IP address nor a valid host name"},
        {"@udp://[fe80::1%25a%5Db]", "udp://[fe80::1%25a%5db]",
         "invalid address fe80::1%a]b: neither an IP address nor a valid host name"},
        // Upper-case letters that escapes gave stay escapes, so that they
        // survive the lower-casing of the next reading.
        {"@%54@h", "udp://%54@h", std::nullopt},
        {"@https://%55ser:%53e%63ret@h/p", "https://%55ser:%53ecret@h/p", std::nullopt},
        {"@udp://[fe80::1%25%45th0]", "udp://[fe80::1%25%45th0]",
         "invalid address fe80::1%Eth0: neither an IP address nor a valid host name"},
        // Escapes that the printer adds are lower-cased as the next reading would.
        {"@https://h/a\"b#c d", "https://h/a%22b#c%20d", std::nullopt},
        {"@udp://b%C3%BCcher.de", "udp://b%c3%bccher.de",
         "invalid address b\xc3\xbc" "cher.de: neither an IP address nor a valid host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        auto address = processDNSAddr(c.argument);
        ASSERT_TRUE(address) << address.error().text();
        EXPECT_EQ(*address, c.address);
        auto server = dns::parseServerAddress(*address);
        if (c.clientError) {
            ASSERT_FALSE(server);
            EXPECT_EQ(server.error().text(), *c.clientError);
        } else {
            EXPECT_TRUE(server) << server.error().text();
        }
        EXPECT_TRUE(checkNormalFormRoundTrip(c.argument)) << checkNormalFormRoundTrip(c.argument).error().text();
    }
}

// Every address that the tool's tests take, from the command line and from
// servers' address texts: its normal form is its own, and the client reads it
// as the server that the argument names.
TEST(ResolverAddress, EveryAcceptedAddressReadsBackTheSame)
{
    const std::string_view arguments[] = {
        "@1.2.3.4", "@1.2.3.4:53", "@[2001:DB8::1]", "@[::1]:5353", "@DNS.Example:53", "@9.9.9.9", "@udp:",
        "@127.0.0.1:5300", "@localhost:5300", "@udp://127.0.0.1:5300", "@tcp://127.0.0.1:5300",
        "@tcp://localhost:5300", "@tcp://[::1]:5300", "@tls://127.0.0.1:8853", "@tls://localhost:8853",
        "@tls://[::1]:8853", "@TLS://Dns.Example:853", "@HTTPS://DNS.Example/DNS-Query",
        "@HTTPS://Dns.Example:8443/Dns-Query", "@https://dns.example/a b?X=Y", "@https://User:Secret@h/p",
        "@https://user:secret@dns.example/dns-query", "https://1.1.1.1/dns-query",
        "@https://127.0.0.1:8443/dns-query", "@https://[::1]:8443/dns-query", "@@x", "@SDNS://AbC_-",
        "@sdns://AQcAAAAAAAAADjIwOC42Ny4yMjAuMjIw", "@HTTPS://X/?Stamp=SDNS://AbC",
        // The client's own forms.
        "udp://192.0.2.1:5353", "udp://192.0.2.1:", "tcp://[2001:db8::1]", "tcp://[::1]:0", "udp://[::1]:65535",
        "udp://dns.example.:54", "udp://my_resolver-1.lan", "tls://dns.example", "https://192.0.2.1/dns-query",
        "h3://dns.example/dns-query", "quic://dns.example", "192.0.2.1", "192.0.2.1:5353", "[::1]:5353", "localhost",
        "udp://[::ffff:192.0.2.1]",
        // The URL printer's forms, as resolver addresses.
        "udp://@h", "udp://u:@h", "udp://a@b:c@h", "udp://h//x", "https://u%3Ax:p:q%2f@h/", "https://a@b@h",
        "https://h?", "https://h#", "https://h/?a b#c d?", "https://h/a%2fb%41", "https://h/!$&'()*+,;=:@-._~",
        "https://h/\"<>[]{}|\\^`\xc3\xa9",
        // Escapes that give upper-case letters.
        "@%54@h", "@https://%55ser:%53e%63ret@h/p",
    };
    for (std::string_view argument : arguments) {
        SCOPED_TRACE(argument);
        auto address = processDNSAddr(argument);
        ASSERT_TRUE(address) << address.error().text();
        auto again = processDNSAddr(*address);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(*again, *address);
        auto server = dns::parseServerAddress(*address);
        EXPECT_TRUE(server) << server.error().text();
        auto roundTrip = checkNormalFormRoundTrip(argument);
        EXPECT_TRUE(roundTrip) << roundTrip.error().text();
    }
}

}  // namespace
}  // namespace ovelund
