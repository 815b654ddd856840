#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ServerAddress, AnAddressWithNoHostFailsUnderItsOwnScheme)
{
    struct Case {
        std::string address;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"udp://", "invalid address udp://: no host given"},
        {"tls://#x", "invalid address tls://#x: no host given"},
        {"https://?dns=1", "invalid address https://?dns=1: no host given"},
        {"udp://:53", "invalid address udp://:53: no host given"},
        {"sdns://", "invalid address sdns://: no host given"},
        // A scheme alone is what an address with nothing after its "//" prints as.
        {"udp:", "invalid address udp:: no host given"},
        {"tls:", "invalid address tls:: no host given"},
        {"sdns:", "invalid address sdns:: no host given"},
        {"ftp:", "unsupported url scheme: ftp"},
        {"ftp://#x", "unsupported url scheme: ftp"},
    };
    for (const auto& c : cases) {
        const auto server = parseServerAddress(c.address);
        ASSERT_FALSE(server) << c.address;
        EXPECT_EQ(server.error().text(), c.error);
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

}  // namespace
}  // namespace ovelund::dns
