#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "base/url.h"

namespace ovelund {
namespace {

std::optional<std::string_view> view(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

TEST(Url, GivesItsParts)
{
    using std::nullopt;
    struct Case {
        std::string_view text;
        std::string_view scheme;
        std::string_view opaque;
        std::optional<std::string_view> user;
        std::optional<std::string_view> password;
        std::string_view host;
        std::string_view hostName;
        std::string_view port;
        std::string_view path;
        std::optional<std::string_view> query;
        std::optional<std::string_view> fragment;
    };
    const Case cases[] = {
        {"HTTPS://us%65r:pa%40ss@Example.COM:8443/a%20b/%2F?x=%zz y#frag%21", "https", "", "user", "pa@ss",
         "Example.COM:8443", "Example.COM", "8443", "/a b//", "x=%zz y", "frag!"},
        {"", "", "", nullopt, nullopt, "", "", "", "", nullopt, nullopt},
        {"udp:", "udp", "", nullopt, nullopt, "", "", "", "", nullopt, nullopt},
        {"mailto:%zz@x?q#f", "mailto", "%zz@x", nullopt, nullopt, "", "", "", "", "q", "f"},
        {"udp://[fe80::1%25en0]:53", "udp", "", nullopt, nullopt, "[fe80::1%en0]:53", "fe80::1%en0", "53", "",
         nullopt, nullopt},
        {"udp://[::1]", "udp", "", nullopt, nullopt, "[::1]", "::1", "", "", nullopt, nullopt},
        {"udp://[::1]:", "udp", "", nullopt, nullopt, "[::1]:", "::1", "", "", nullopt, nullopt},
        // An IPv6 address without brackets loses its last group to the port.
        {"udp://2001:db8::1", "udp", "", nullopt, nullopt, "2001:db8::1", "2001:db8:", "1", "", nullopt, nullopt},
        {"udp://h:", "udp", "", nullopt, nullopt, "h:", "h", "", "", nullopt, nullopt},
        {"udp://a@b:c@h", "udp", "", "a@b", "c", "h", "h", "", "", nullopt, nullopt},
        {"udp://u:@h", "udp", "", "u", "", "h", "h", "", "", nullopt, nullopt},
        {"udp://@h", "udp", "", "", nullopt, "h", "h", "", "", nullopt, nullopt},
        {"udp://b%C3%BCcher.de/", "udp", "", nullopt, nullopt, "b\xc3\xbc" "cher.de", "b\xc3\xbc" "cher.de", "", "/",
         nullopt, nullopt},
        {"udp://a%25b", "udp", "", nullopt, nullopt, "a%b", "a%b", "", "", nullopt, nullopt},
        {"udp://<a>\"!$&'()*+,;=~_", "udp", "", nullopt, nullopt, "<a>\"!$&'()*+,;=~_", "<a>\"!$&'()*+,;=~_", "", "",
         nullopt, nullopt},
        {"https://h?", "https", "", nullopt, nullopt, "h", "h", "", "", "", nullopt},
        {"https://h#", "https", "", nullopt, nullopt, "h", "h", "", "", nullopt, ""},
        {"https://?q", "https", "", nullopt, nullopt, "", "", "", "", "q", nullopt},
        {"https://x/?u=https://y", "https", "", nullopt, nullopt, "x", "x", "", "/", "u=https://y", nullopt},
        // Without a scheme: "//" starts an authority, "///" a path.
        {"//h/p", "", "", nullopt, nullopt, "h", "h", "", "/p", nullopt, nullopt},
        {"///h/p", "", "", nullopt, nullopt, "", "", "", "///h/p", nullopt, nullopt},
        {"a/b://c", "", "", nullopt, nullopt, "", "", "", "a/b://c", nullopt, nullopt},
        {"1a/b", "", "", nullopt, nullopt, "", "", "", "1a/b", nullopt, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << url.error().text();
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->opaque(), c.opaque);
        EXPECT_EQ(url->user().has_value(), c.user.has_value());
        if (url->user()) {
            EXPECT_EQ(url->user()->name, c.user.value_or(""));
            EXPECT_EQ(view(url->user()->password), c.password);
        }
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->hostName(), c.hostName);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(view(url->query()), c.query);
        EXPECT_EQ(view(url->fragment()), c.fragment);
    }
}

TEST(Url, RefusesMalformedText)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {":x", R"(parse ":x": missing protocol scheme)"},
        {"1a://x", R"(parse "1a://x": first path segment in URL cannot contain colon)"},
        {"a_b://x", R"(parse "a_b://x": first path segment in URL cannot contain colon)"},
        {"a b:c", R"(parse "a b:c": first path segment in URL cannot contain colon)"},
        // Control bytes anywhere; the fragment is quoted only when the byte is in it.
        {"https://h\nx#f", R"(parse "https://h\nx": invalid control character in URL)"},
        {"https://h/?\x7f", R"(parse "https://h/?\x7f": invalid control character in URL)"},
        {"https://h/#\x01", R"(parse "https://h/#\x01": invalid control character in URL)"},
        {"https://u^@h", R"(parse "https://u^@h": invalid userinfo)"},
        {"https://\xc3\xa9@h", "parse \"https://\xc3\xa9@h\": invalid userinfo"},
        {"https://u:%zz@h", R"(parse "https://u:%zz@h": invalid URL escape "%zz")"},
        {"https://[::1", R"(parse "https://[::1": missing ']' in host)"},
        {"https://]x[::1", R"(parse "https://]x[::1": missing ']' in host)"},
        {"https://[::1]x", R"(parse "https://[::1]x": invalid port "x" after host)"},
        {"https://[::1]:5a", R"(parse "https://[::1]:5a": invalid port ":5a" after host)"},
        {"https://h:5a/p", R"(parse "https://h:5a/p": invalid port ":5a" after host)"},
        {"https://h: 1", R"(parse "https://h: 1": invalid port ": 1" after host)"},
        {"https://2001:db8::a", R"(parse "https://2001:db8::a": invalid port ":a" after host)"},
        {"https://[1.2.3.4]:53", R"(parse "https://[1.2.3.4]:53": invalid IP-literal)"},
        {"https://x[::1]", R"(parse "https://x[::1]": invalid IP-literal)"},
        {"https://[fe80::1%25]", R"(parse "https://[fe80::1%25]": invalid host: empty zone)"},
        {"https://[fe80::1%25a%0a]", R"(parse "https://[fe80::1%25a%0a]": invalid URL escape "%0a")"},
        {"https://a b", R"(parse "https://a b": invalid character " " in host name)"},
        {"https://a\"b c", R"(parse "https://a\"b c": invalid character " " in host name)"},
        {"https://a\\b", R"(parse "https://a\\b": invalid character "\\" in host name)"},
        {"https://a|b", R"(parse "https://a|b": invalid character "|" in host name)"},
        {"https://a{b", R"(parse "https://a{b": invalid character "{" in host name)"},
        {"https://a`b", R"(parse "https://a`b": invalid character "`" in host name)"},
        // Host escapes stand only for bytes 0x80 and above, or for "%".
        {"https://a%41", R"(parse "https://a%41": invalid URL escape "%41")"},
        {"https://a%4", R"(parse "https://a%4": invalid URL escape "%4")"},
        {"https://h/%zzz", R"(parse "https://h/%zzz": invalid URL escape "%zz")"},
        {"https://h/%", R"(parse "https://h/%": invalid URL escape "%")"},
        {"https://h/#%g1", R"(parse "https://h/#%g1": invalid URL escape "%g1")"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_FALSE(url) << c.text;
        EXPECT_EQ(url.error().text(), c.error);
    }
}

TEST(Url, BracketsHoldOnlyIpv6Addresses)
{
    for (std::string_view text : {"udp://[::ffff:1.2.3.4]", "udp://[2001:db8::1]:853", "udp://[fe80::1%25eth%200]"}) {
        EXPECT_TRUE(Url::parse(text)) << text;
    }
    auto url = Url::parse("udp://[example.com]");
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().text().starts_with(R"(parse "udp://[example.com]": invalid host: )")) << url.error().text();
}

TEST(Url, PrintsItsNormalFormWhichReadsBackTheSame)
{
    struct Case {
        std::string_view text;
        std::string_view printed;
    };
    const Case cases[] = {
        {"HTTPS://Example.com/a b", "https://Example.com/a%20b"},
        {"udp://", "udp:"},
        {"udp:", "udp:"},
        {"udp:///x", "udp:///x"},
        {"udp:/x", "udp:/x"},
        {"udp://h//x", "udp://h//x"},
        {"https://h/a%2fb%41", "https://h/a%2fb%41"},
        {"https://h/\"<>[]{}|\\^`\xc3\xa9", "https://h/%22%3C%3E%5B%5D%7B%7D%7C%5C%5E%60%C3%A9"},
        {"https://h/!$&'()*+,;=:@-._~", "https://h/!$&'()*+,;=:@-._~"},
        {"https://u%3Ax:p:q%2f@h/", "https://u%3Ax:p:q%2F@h/"},
        {"https://a@b@h", "https://a%40b@h"},
        {"udp://@h", "udp://@h"},
        {"udp://u:@h", "udp://u:@h"},
        {"udp://b%c3%bccher.de", "udp://b%C3%BCcher.de"},
        {"udp://[fe80::1%25en%20x]:53", "udp://[fe80::1%25en%20x]:53"},
        // Brackets in a zone stay escapes: written, one would end the literal.
        {"udp://[fe80::1%25a%5Bb%5dc]:53", "udp://[fe80::1%25a%5Bb%5Dc]:53"},
        {"udp://[fe80::1%25a]b]", "udp://[fe80::1%25a%5Db]"},
        {"udp://[fe80::1%25a%25b]", "udp://[fe80::1%25a%25b]"},
        {"mailto:x?y#z", "mailto:x?y#z"},
        {"https://h?", "https://h?"},
        {"https://h#", "https://h#"},
        {"https://?q", "https:?q"},
        {"https://h/?a b#c d?", "https://h/?a b#c%20d?"},
        {"//h/p", "//h/p"},
        {"///p", "///p"},
        {"a/b://c", "a/b://c"},
        {"sdns://AbC-_=", "sdns://AbC-_="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << url.error().text();
        EXPECT_EQ(url->toString(), c.printed);
        auto again = Url::parse(url->toString());
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(again->toString(), c.printed);
        EXPECT_EQ(again->hostName(), url->hostName());
        EXPECT_EQ(again->path(), url->path());
    }
}

TEST(Url, CanWriteDecodedUpperCaseLettersAsEscapes)
{
    struct Case {
        std::string_view text;
        std::string_view asIs;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"udp://%54:P%41ss@h", "udp://T:PAss@h", "udp://%54:%50%41ss@h"},
        {"udp://[fe80::1%25%45th0]:53", "udp://[fe80::1%25Eth0]:53", "udp://[fe80::1%25%45th0]:53"},
        // Escapes may not stand for a name's letters, nor do they in a path
        // or fragment, which print as written.
        {"udp://Dns.Example/P%41th#F", "udp://Dns.Example/P%41th#F", "udp://Dns.Example/P%41th#F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << url.error().text();
        EXPECT_EQ(url->toString(), c.asIs);
        EXPECT_EQ(url->toString(DecodedUpperCase::escaped), c.escaped);
        // Both forms read back as the same parts.
        auto again = Url::parse(c.escaped);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(again->toString(), c.asIs);
    }
    auto url = Url::parse("https://U:Secret@h/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toRedactedString(DecodedUpperCase::escaped), "https://%55:xxxxx@h/");
}

TEST(Url, RedactedFormHidesAGivenPasswordOnly)
{
    struct Case {
        std::string_view text;
        std::string_view redacted;
    };
    const Case cases[] = {
        {"https://user:secret@host/dns-query", "https://user:xxxxx@host/dns-query"},
        {"https://user:@host", "https://user:xxxxx@host"},
        {"https://user@host", "https://user@host"},
        {"https://host/dns-query?pass=word", "https://host/dns-query?pass=word"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.text);
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->toRedactedString(), c.redacted);
        EXPECT_EQ(url->toString(), c.text);
    }
}

TEST(Url, EscapedPathKeepsWrittenEscapes)
{
    auto url = Url::parse("https://h/dns query/a%2Fb");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path(), "/dns query/a/b");
    EXPECT_EQ(url->escapedPath(), "/dns%20query/a%2Fb");
}

}  // namespace
}  // namespace ovelund
