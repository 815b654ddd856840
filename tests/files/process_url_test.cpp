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

}  // namespace
}  // namespace ovelund
