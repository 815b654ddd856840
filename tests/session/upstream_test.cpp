#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/upstream.h"

namespace ovelund::session {
namespace {

TEST(ResolverUpstream, AnAddressItCannotUseFailsEverySession)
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
        // A stamp fails as its transport does, or with a cause of its own.
        {"sdns://aqmaaaaaaaaaaaa",
         "failed to parse sdns://aqmaaaaaaaaaaaa: invalid base64url: unused bits set at the end"},
        {"sdns://BQAAAAAAAAAAC2Rucy5leGFtcGxlAS8", "unsupported stamp protocol 0x05"},
        {"sdns://AAAAAAAAAAAAC2Rucy5leGFtcGxl", "invalid server stamp address dns.example"},
        {"sdns://AwAAAAAAAAAACTE5Mi4wLjIuMQAIZXhhJG1wbGU",
         "invalid address exa$mple: neither an IP address nor a valid host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ResolverUpstream upstream(c.address, 1'000'000'000);
        net::Loop loop;
        EXPECT_EQ(upstream.loopsFor(100), 1u);
        const auto session = upstream.sessionOn(loop, 0, 1, 100);
        ASSERT_FALSE(session);
        if (c.error.ends_with("...")) {
            EXPECT_TRUE(session.error().text().starts_with(c.error.substr(0, c.error.size() - 3))) << session.error().text();
        } else {
            EXPECT_EQ(session.error().text(), c.error);
        }
    }
}

TEST(ResolverUpstream, MakesASessionForEachBuiltTransportWithoutTouchingTheNetwork)
{
    // With no time at all a host name is not even looked up.
    for (const char* address : {"udp://192.0.2.1:53", "tcp://[::1]:53", "udp://no-such-host.invalid", "tls://192.0.2.1",
                                "tls://no-such-host.invalid:853", "https://no-such-host.invalid/dns-query",
                                "quic://no-such-host.invalid", "h3://no-such-host.invalid/dns-query",
                                // Stamps: plain DNS, DoT to an address, DoH to a host name, DoQ.
                                "sdns://AAAAAAAAAAAACTE5Mi4wLjIuMQ",
                                "sdns://AwAAAAAAAAAACTE5Mi4wLjIuMQAUbm8tc3VjaC1ob3N0LmludmFsaWQ",
                                "sdns://AgAAAAAAAAAAAAAUbm8tc3VjaC1ob3N0LmludmFsaWQKL2Rucy1xdWVyeQ",
                                "sdns://BAAAAAAAAAAACTE5Mi4wLjIuMQALZG5zLmV4YW1wbGU"}) {
        SCOPED_TRACE(address);
        ResolverUpstream upstream(address, 0);
        net::Loop loop;
        const auto session = upstream.sessionOn(loop, 0, 1, 100);
        EXPECT_TRUE(session) << session.error().text();
    }
}

}  // namespace
}  // namespace ovelund::session
