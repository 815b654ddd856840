#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dns/client.h"
#include "dns/server_address.h"

namespace ovelund::dns {
namespace {

TEST(ServerAddress, ReadsTheFormsOfAnAddress)
{
    struct Case {
        std::string address;
        Scheme scheme;
        std::string host;
        bool literal;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {"udp://192.0.2.1:5353", Scheme::udp, "192.0.2.1", true, 5353},
        {"udp://192.0.2.1", Scheme::udp, "192.0.2.1", true, 53},
        {"udp://192.0.2.1:", Scheme::udp, "192.0.2.1", true, 53},  // an empty port is no port
        {"tcp://[2001:db8::1]", Scheme::tcp, "2001:db8::1", true, 53},
        {"tcp://[::1]:0", Scheme::tcp, "::1", true, 0},
        {"udp://[::1]:65535", Scheme::udp, "::1", true, 65535},
        {"udp://dns.example", Scheme::udp, "dns.example", false, 53},
        {"udp://dns.example.:54", Scheme::udp, "dns.example.", false, 54},
        {"udp://my_resolver-1.lan", Scheme::udp, "my_resolver-1.lan", false, 53},
        {"tls://dns.example", Scheme::tls, "dns.example", false, 853},
        {"https://192.0.2.1/dns-query", Scheme::https, "192.0.2.1", true, 443},
        {"h3://dns.example/dns-query", Scheme::h3, "dns.example", false, 443},
        {"quic://dns.example", Scheme::quic, "dns.example", false, 853},
        // Without "://" the text is taken as plain DNS over UDP.
        {"192.0.2.1", Scheme::udp, "192.0.2.1", true, 53},
        {"192.0.2.1:5353", Scheme::udp, "192.0.2.1", true, 5353},
        {"[::1]:5353", Scheme::udp, "::1", true, 5353},
        {"localhost", Scheme::udp, "localhost", false, 53},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto server = parseServerAddress(c.address);
        ASSERT_TRUE(server) << server.error().text();
        EXPECT_EQ(server->scheme, c.scheme);
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(server->literal.has_value(), c.literal);
        EXPECT_EQ(server->port, c.port);
    }
}

TEST(ServerAddress, AnIpv4AddressIsReachedOverIpv4AndAnIpv6OneOverIpv6)
{
    const auto v4 = parseServerAddress("udp://192.0.2.1");
    const auto v6 = parseServerAddress("udp://[::ffff:192.0.2.1]");
    ASSERT_TRUE(v4 && v6);
    EXPECT_TRUE(v4->literal->isIpv4);
    EXPECT_FALSE(v6->literal->isIpv4);
}

TEST(ResolverClient, CreationErrors)
{
    struct Case {
        std::string address;
        std::string error;  // the whole text, or its start when it ends in "..."
    };
    const std::vector<Case> cases = {
        {"udp://[::1", "failed to parse udp://[::1: parse \"udp://[::1\": missing ']' in host"},
        {"udp://192.0.2.1:x", "failed to parse udp://192.0.2.1:x: parse ..."},
        {"udp://192.0.2.1:65536", "invalid port 65536: not a number from 0 to 65535"},
        {"tcp://192.0.2.1:99999999999999999999999", "invalid port 99999999999999999999999: ..."},
        {"udp://exa$mple.com", "invalid address exa$mple.com: neither an IP address nor a valid host name"},
        {"udp://a..b", "invalid address a..b: ..."},
        {"udp://1.2.3.256", "invalid address 1.2.3.256: ..."},
        {"udp://1.2.3", "invalid address 1.2.3: ..."},
        {"udp://" + std::string(64, 'a') + ".example", "invalid address " + std::string(64, 'a') + ".example: ..."},
        {"udp:", "invalid address udp:: no host given"},
        {"tcp:", "invalid address tcp:: no host given"},
        {"udp://", "invalid address udp://: no host given"},
        {"udp://:53", "invalid address udp://:53: no host given"},
        {"ftp://192.0.2.1", "unsupported url scheme: ftp"},
        {"h3://192.0.2.1/dns-query", "DNS over HTTP/3 is not supported yet"},
        {"quic://192.0.2.1", "DNS over QUIC is not supported yet"},
        {"sdns://aqmaaaaaaaaaaaa", "DNS stamps are not supported yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto client = makeResolverClient(c.address, clientOptions{.timeout = 1'000'000'000});
        ASSERT_FALSE(client);
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(client.error().text().starts_with(c.error.substr(0, c.error.size() - 3))) << client.error().text();
        } else {
            EXPECT_EQ(client.error().text(), c.error);
        }
    }
}

TEST(ResolverClient, MadeForEachBuiltInTransportWithoutTouchingTheNetwork)
{
    // A host name is looked up only when an exchange needs it.
    for (const char* address : {"udp://192.0.2.1:53", "tcp://[::1]:53", "udp://no-such-host.invalid", "tls://192.0.2.1",
                                "tls://no-such-host.invalid:853", "https://no-such-host.invalid/dns-query"}) {
        SCOPED_TRACE(address);
        const auto client = makeResolverClient(address, clientOptions{.timeout = 0});
        EXPECT_TRUE(client) << client.error().text();
    }
}

}  // namespace
}  // namespace ovelund::dns
