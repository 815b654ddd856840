#include <gtest/gtest.h>

#include "files/process_url.h"

namespace ovelund {
namespace {

TEST(ProcessUrl, ReducesAFieldToItsHostName)
{
    struct Case {
        std::string_view field;
        std::string_view hostName;
    };
    const Case cases[] = {
        {"example.com", "example.com"},
        {" \t Example.COM \xc2\xa0\xe3\x80\x80", "Example.COM"},
        {"example.com:8080/path?q=1#frag", "example.com"},
        {"ftp://user:pass@host.net/x", "host.net"},
        {"mailto:someone@example.org", "example.org"},  // read as user "mailto", password "someone"
        {"[2001:db8::1]:443", "2001:db8::1"},
        {"2001:db8::1", "2001:db8:"},
        {"1.2.3.4", "1.2.3.4"},
        {"1.2.3.4:80", "1.2.3.4"},
        {"", ""},
        // "://" in a path or query: the text is no URL with a scheme and so has no host.
        {"example.com/?u=https://example.net", ""},
        {"x?u=http://y", ""},
        {"news:x?ref=http://y", ""},
    };
    for (const auto& c : cases) {
        auto host = processURL(c.field);
        ASSERT_TRUE(host) << c.field << ": " << host.error().text();
        EXPECT_EQ(*host, c.hostName) << c.field;
    }
}

TEST(ProcessUrl, PassesOnTheParserError)
{
    struct Case {
        std::string_view field;
        std::string_view error;
    };
    const Case cases[] = {
        {"a b.com", R"(parse "https://a b.com": invalid character " " in host name)"},
        {"line\nbreak", R"(parse "https://line\nbreak": invalid control character in URL)"},
        {"2001:db8::a", R"(parse "https://2001:db8::a": invalid port ":a" after host)"},
        {"[1.2.3.4]", R"(parse "https://[1.2.3.4]": invalid IP-literal)"},
        {"://x", R"(parse "://x": missing protocol scheme)"},
    };
    for (const auto& c : cases) {
        auto host = processURL(c.field);
        ASSERT_FALSE(host) << c.field;
        EXPECT_EQ(host.error().text(), c.error);
    }
}

// The way round the URL parser for plain host names gives what the parser
// gives, and is taken only for them.
TEST(HostOfField, GivesWhatProcessUrlGivesAndCopiesNoPlainName)
{
    struct Case {
        std::string_view field;
        bool plain;
    };
    const Case cases[] = {
        {"example.com", true},
        {"Mixed-Case_x~.Example", true},
        {"a\"b;c,d<e>!$&'()*+=", true},
        {"", true},
        {" example.com", false},
        {"example.com\t", false},
        {"\xc2\xa0" "example.com", false},
        {"caf\xc3\xa9.example", false},
        {"a b.com", false},
        {"a#b", false},
        {"a%41.example", false},
        {"a%c3%a9.example", false},
        {"user@a.example", false},
        {"a.example:53", false},
        {"a.example/p", false},
        {"a.example?q", false},
        {"[2001:db8::1]", false},
        {"a[b", false},
        {"a\\b", false},
        {"a\x7f" "b", false},
        {std::string_view("a\0b", 3), false},
        {"https://a.example", false},
    };
    for (const auto& c : cases) {
        std::string scratch;
        const auto fast = hostOfField(c.field, scratch);
        const auto parsed = processURL(c.field);
        ASSERT_EQ(fast.has_value(), parsed.has_value()) << c.field;
        if (parsed) {
            EXPECT_EQ(*fast, *parsed) << c.field;
            EXPECT_EQ(fast->data() == c.field.data(), c.plain) << c.field;
        } else {
            EXPECT_EQ(fast.error().text(), parsed.error().text()) << c.field;
        }
    }
}

}  // namespace
}  // namespace ovelund
