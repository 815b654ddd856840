#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dns/stamp.h"
#include "support/stamp_fields.h"

namespace ovelund::dns {
namespace {

using testing::lp;
using testing::props;
using testing::vlp;

std::string payload(std::uint8_t protocol, const std::string& fields) { return testing::stampPayload(protocol, fields); }

const std::string hashA(32, 'a');
const std::string hashB(32, 'b');
const std::string key(32, 'k');

CertificateHash hashOf(const std::string& bytes)
{
    CertificateHash hash{};
    std::ranges::copy(bytes, hash.begin());
    return hash;
}

std::string ipText(const std::optional<IpAddress>& ip)
{
    if (!ip) return "";
    return ip->isIpv4 ? formatIpv4(ip->ipv4()) : formatIpv6(ip->bytes);
}

TEST(DnsStamp, EachProtocolNamesTheServerOnItsTransport)
{
    struct Case {
        std::string what;
        std::string payload;
        Scheme scheme;
        std::string host;       // what TLS and HTTP name
        std::string connectTo;  // "" when the host is looked up (or is the address itself)
        std::uint16_t port;
        std::string path;
        std::vector<std::string> hashes;
    };
    const std::vector<Case> cases = {
        {"plain, IPv4", payload(0x00, props(0) + lp("192.0.2.1")), Scheme::udp, "192.0.2.1", "", 53, "", {}},
        {"plain, IPv4 and port", payload(0x00, props(7) + lp("192.0.2.1:5353")), Scheme::udp, "192.0.2.1", "", 5353,
         "", {}},
        {"plain, IPv6", payload(0x00, props(1) + lp("[2001:db8::1]")), Scheme::udp, "2001:db8::1", "", 53, "", {}},
        {"plain, IPv6 and port", payload(0x00, props(0) + lp("[::1]:5300")), Scheme::udp, "::1", "", 5300, "", {}},
        {"DoH, IPv4, one hash", payload(0x02, props(3) + lp("192.0.2.1") + vlp({hashA}) + lp("dns.example") +
                                                  lp("/dns-query")),
         Scheme::https, "dns.example", "192.0.2.1", 443, "/dns-query", {hashA}},
        {"DoH, IPv6 and port, two hashes",
         payload(0x02, props(0) + lp("[2001:db8::53]:8443") + vlp({hashA, hashB}) + lp("dns.example") + lp("/q")),
         Scheme::https, "dns.example", "2001:db8::53", 8443, "/q", {hashA, hashB}},
        {"DoH, no address: the host name is looked up",
         payload(0x02, props(0) + lp("") + vlp({""}) + lp("dns.example") + lp("/dns-query")), Scheme::https,
         "dns.example", "", 443, "/dns-query", {}},
        {"DoH, a port alone", payload(0x02, props(0) + lp(":8443") + vlp({""}) + lp("dns.example") + lp("/")),
         Scheme::https, "dns.example", "", 8443, "/", {}},
        {"DoH, the host name's port", payload(0x02, props(0) + lp("") + vlp({""}) + lp("dns.example:444") + lp("/")),
         Scheme::https, "dns.example", "", 444, "/", {}},
        {"DoH, the address's port before the host name's",
         payload(0x02, props(0) + lp("192.0.2.1:445") + vlp({""}) + lp("dns.example:444") + lp("/")), Scheme::https,
         "dns.example", "192.0.2.1", 445, "/", {}},
        {"DoH, a path escaped where URI syntax needs it",
         payload(0x02, props(0) + lp("192.0.2.1") + vlp({""}) + lp("dns.example") + lp("/a b/%41")), Scheme::https,
         "dns.example", "192.0.2.1", 443, "/a%20b/%41", {}},
        {"DoH, bootstrap resolvers, ignored",
         payload(0x02, props(0) + lp("192.0.2.1") + vlp({hashA}) + lp("dns.example") + lp("/dns-query") +
                           vlp({"192.0.2.53", "192.0.2.54"})),
         Scheme::https, "dns.example", "192.0.2.1", 443, "/dns-query", {hashA}},
        {"DoH, an IPv6 host name", payload(0x02, props(0) + lp("") + vlp({""}) + lp("[2001:db8::1]:8443") + lp("/")),
         Scheme::https, "2001:db8::1", "", 8443, "/", {}},
        {"DoT, IPv4", payload(0x03, props(0) + lp("192.0.2.1") + vlp({""}) + lp("dns.example")), Scheme::tls,
         "dns.example", "192.0.2.1", 853, "", {}},
        {"DoT, IPv6 and port, a hash",
         payload(0x03, props(0) + lp("[2001:db8::1]:8853") + vlp({hashB}) + lp("dns.example.")), Scheme::tls,
         "dns.example.", "2001:db8::1", 8853, "", {hashB}},
        {"DoT, no address, bootstrap",
         payload(0x03, props(0) + lp("") + vlp({""}) + lp("dns.example") + vlp({"192.0.2.53"})), Scheme::tls,
         "dns.example", "", 853, "", {}},
        {"DoQ, IPv4", payload(0x04, props(0) + lp("192.0.2.1") + vlp({""}) + lp("dns.example")), Scheme::quic,
         "dns.example", "192.0.2.1", 853, "", {}},
        {"DoQ, the host name's port", payload(0x04, props(0) + lp("") + vlp({hashA}) + lp("dns.example:784")),
         Scheme::quic, "dns.example", "", 784, "", {hashA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stamp = decodeStamp(c.payload);
        ASSERT_TRUE(stamp) << stamp.error().text();
        const auto server = stampServer(*stamp);
        ASSERT_TRUE(server) << server.error().text();
        EXPECT_EQ(server->scheme, c.scheme);
        EXPECT_EQ(server->host, c.host);
        EXPECT_EQ(ipText(server->connectTo), c.connectTo);
        EXPECT_EQ(server->literal.has_value(), parseIpAddress(c.host).has_value());
        EXPECT_EQ(server->port, c.port);
        EXPECT_EQ(server->path, c.path);
        std::vector<CertificateHash> hashes;
        for (const std::string& hash : c.hashes) hashes.push_back(hashOf(hash));
        EXPECT_EQ(server->certificateHashes, hashes);
    }
}

TEST(DnsStamp, KeepsEveryFieldOfTheStamp)
{
    const auto doh = decodeStamp(payload(0x02, props(0x0102030405060705) + lp("[::1]:8443") + vlp({hashA, hashB}) +
                                                   lp("dns.example:444") + lp("/dns-query") + vlp({"192.0.2.53"})));
    ASSERT_TRUE(doh) << doh.error().text();
    EXPECT_EQ(doh->protocol, StampProtocol::https);
    EXPECT_EQ(doh->props, 0x0102030405060705u);
    EXPECT_EQ(doh->address, "[::1]:8443");
    EXPECT_EQ(ipText(doh->ip), "::1");
    EXPECT_EQ(doh->port, 8443);
    EXPECT_EQ(doh->hashes, (std::vector{hashOf(hashA), hashOf(hashB)}));
    EXPECT_EQ(doh->hostName, "dns.example");
    EXPECT_EQ(doh->path, "/dns-query");
    EXPECT_EQ(doh->bootstrap, std::vector<std::string>{"192.0.2.53"});

    const auto dnscrypt =
        decodeStamp(payload(0x01, props(stampNoLogs) + lp("192.0.2.1") + lp(key) + lp("2.dnscrypt-cert.example")));
    ASSERT_TRUE(dnscrypt) << dnscrypt.error().text();
    EXPECT_EQ(dnscrypt->protocol, StampProtocol::dnscrypt);
    EXPECT_EQ(dnscrypt->props, stampNoLogs);
    EXPECT_EQ(dnscrypt->port, 443);
    EXPECT_EQ(dnscrypt->publicKey, Bytes(key.begin(), key.end()));
    EXPECT_EQ(dnscrypt->providerName, "2.dnscrypt-cert.example");
    const auto server = stampServer(*dnscrypt);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().text(), "DNSCrypt is not supported yet");
}

TEST(DnsStamp, ReadsPublishedStamps)
{
    const auto plain = decodeStamp("AAcAAAAAAAAACTEyNy4wLjAuMQ");
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(plain->protocol, StampProtocol::plain);
    EXPECT_EQ(plain->props, stampDnssec | stampNoLogs | stampNoFilter);
    EXPECT_EQ(plain->address, "127.0.0.1");
    EXPECT_EQ(plain->port, 53);

    const auto dnssecOnly = decodeStamp("AAEAAAAAAAAABzguOC44Ljg");
    ASSERT_TRUE(dnssecOnly) << dnssecOnly.error().text();
    EXPECT_EQ(dnssecOnly->props, stampDnssec);
    EXPECT_EQ(dnssecOnly->address, "8.8.8.8");

    const auto dnscrypt = decodeStamp(
        "AQcAAAAAAAAACTEyNy4wLjAuMSDLatxcKflVEAtlvxKU_laEV5qzSZzJeY8A0Bu1wamixxsyLmRuc2NyeXB0LWNlcnQuZXhhbXBsZS5jb20");
    ASSERT_TRUE(dnscrypt) << dnscrypt.error().text();
    EXPECT_EQ(dnscrypt->protocol, StampProtocol::dnscrypt);
    EXPECT_EQ(dnscrypt->address, "127.0.0.1");
    const Bytes publishedKey = {0xCB, 0x6A, 0xDC, 0x5C, 0x29, 0xF9, 0x55, 0x10, 0x0B, 0x65, 0xBF,
                                0x12, 0x94, 0xFE, 0x56, 0x84, 0x57, 0x9A, 0xB3, 0x49, 0x9C, 0xC9,
                                0x79, 0x8F, 0x00, 0xD0, 0x1B, 0xB5, 0xC1, 0xA9, 0xA2, 0xC7};
    EXPECT_EQ(dnscrypt->publicKey, publishedKey);
    EXPECT_EQ(dnscrypt->providerName, "2.dnscrypt-cert.example.com");
}

TEST(DnsStamp, RefusesWhatIsNotAWellFormedStampOfAKnownProtocol)
{
    struct Case {
        std::string what;
        std::string payload;
        std::string error;  // after "failed to parse sdns://<payload>: " unless it starts with "="
    };
    const std::string dohHead = props(0) + lp("192.0.2.1");
    const std::vector<Case> cases = {
        {"empty", "", "protocol runs past the end"},
        {"a character outside base64url", "AA+AAAAA", "invalid base64url: character 43"},
        {"padding", "AA==", "invalid base64url: character 61"},
        {"4n+1 characters", "AAAAA", "invalid base64url: a length of 4n+1 characters"},
        {"unused bits set", "AB", "invalid base64url: unused bits set at the end"},
        {"no properties", payload(0x00, ""), "properties runs past the end"},
        {"properties cut short", payload(0x00, props(0).substr(0, 7)), "properties runs past the end"},
        {"no address", payload(0x00, props(0)), "address runs past the end"},
        {"an address running past the end", payload(0x00, props(0) + "\x09" "192.0.2."),
         "address runs past the end"},
        {"a byte after the address", payload(0x00, props(0) + lp("192.0.2.1") + "x"),
         "trailing bytes after the last field"},
        {"DNSCrypt, no key", payload(0x01, dohHead), "public key runs past the end"},
        {"DNSCrypt, a key of 31 bytes", payload(0x01, dohHead + lp(key.substr(1)) + lp("p")),
         "public key of 31 bytes, not 32"},
        {"DNSCrypt, a key of 33 bytes", payload(0x01, dohHead + lp(key + "k") + lp("p")),
         "public key of 33 bytes, not 32"},
        {"DNSCrypt, no provider name", payload(0x01, dohHead + lp(key)), "provider name runs past the end"},
        {"DNSCrypt, an empty provider name", payload(0x01, dohHead + lp(key) + lp("")), "empty provider name"},
        {"DNSCrypt, a byte after the provider", payload(0x01, dohHead + lp(key) + lp("p") + std::string(1, '\0')),
         "trailing bytes after the last field"},
        {"DoH, no hashes", payload(0x02, dohHead), "hashes runs past the end"},
        {"DoH, a hash of 31 bytes", payload(0x02, dohHead + vlp({hashA.substr(1)}) + lp("h") + lp("/")),
         "certificate hash of 31 bytes, not 32"},
        {"DoH, a set whose last element says more follow", payload(0x02, dohHead + "\xa0" + hashA),
         "hashes runs past the end"},
        {"DoH, no host name", payload(0x02, dohHead + vlp({hashA})), "host name runs past the end"},
        {"DoH, an empty host name", payload(0x02, dohHead + vlp({hashA}) + lp("") + lp("/")), "empty host name"},
        {"DoH, a port alone for a host name", payload(0x02, dohHead + vlp({""}) + lp(":443") + lp("/")),
         "invalid host name :443"},
        {"DoH, a bad port on the host name", payload(0x02, dohHead + vlp({""}) + lp("h:99999") + lp("/")),
         "invalid host name h:99999"},
        {"DoH, no path", payload(0x02, dohHead + vlp({""}) + lp("h")), "path runs past the end"},
        {"DoH, a relative path", payload(0x02, dohHead + vlp({""}) + lp("h") + lp("dns-query")),
         "path dns-query is not an absolute path"},
        {"DoH, a query in the path", payload(0x02, dohHead + vlp({""}) + lp("h") + lp("/q?x=1")),
         "path /q?x=1 is not an absolute path"},
        {"DoH, bootstrap cut short", payload(0x02, dohHead + vlp({""}) + lp("h") + lp("/") + "\x05" "1.2"),
         "bootstrap addresses runs past the end"},
        {"DoH, a byte after the bootstrap",
         payload(0x02, dohHead + vlp({""}) + lp("h") + lp("/") + lp("1.2.3.4") + "x"),
         "trailing bytes after the last field"},
        {"DoT, an empty host name", payload(0x03, dohHead + vlp({""}) + lp("")), "empty host name"},
        {"DoQ, no host name", payload(0x04, dohHead + vlp({""})), "host name runs past the end"},
        // Not a parse fault: causes of their own.
        {"plain, a host name for an address", payload(0x00, props(0) + lp("dns.example")),
         "=invalid server stamp address dns.example"},
        {"plain, no address", payload(0x00, props(0) + lp("")), "=invalid server stamp address "},
        {"plain, a port alone", payload(0x00, props(0) + lp(":53")), "=invalid server stamp address :53"},
        {"DNSCrypt, no address", payload(0x01, props(0) + lp("") + lp(key) + lp("p")),
         "=invalid server stamp address "},
        {"IPv6 without brackets", payload(0x00, props(0) + lp("2001:db8::1")),
         "=invalid server stamp address 2001:db8::1"},
        {"IPv4 in brackets", payload(0x00, props(0) + lp("[192.0.2.1]")), "=invalid server stamp address [192.0.2.1]"},
        {"an IPv6 zone", payload(0x00, props(0) + lp("[fe80::1%eth0]")),
         "=invalid server stamp address [fe80::1%eth0]"},
        {"a port out of range", payload(0x00, props(0) + lp("192.0.2.1:65536")),
         "=invalid server stamp address 192.0.2.1:65536"},
        {"an empty port", payload(0x00, props(0) + lp("192.0.2.1:")), "=invalid server stamp address 192.0.2.1:"},
        {"DoT, a bad address", payload(0x03, props(0) + lp("192.0.2") + vlp({""}) + lp("h")),
         "=invalid server stamp address 192.0.2"},
        {"oblivious DoH target", payload(0x05, props(0) + lp("h") + lp("/")), "=unsupported stamp protocol 0x05"},
        {"anonymized DNSCrypt relay", payload(0x81, lp("192.0.2.1")), "=unsupported stamp protocol 0x81"},
        {"oblivious DoH relay", payload(0x85, props(0)), "=unsupported stamp protocol 0x85"},
        {"a protocol byte of 0xff", payload(0xff, ""), "=unsupported stamp protocol 0xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stamp = decodeStamp(c.payload);
        ASSERT_FALSE(stamp);
        const std::string expected =
            c.error.starts_with('=') ? c.error.substr(1) : "failed to parse sdns://" + c.payload + ": " + c.error;
        EXPECT_EQ(stamp.error().text(), expected);
    }
}

TEST(DnsStamp, RefusesAHostNameThatCannotNameTheServer)
{
    struct Case {
        std::string payload;
        std::string error;
    };
    const std::vector<Case> cases = {
        {payload(0x03, props(0) + lp("192.0.2.1") + vlp({""}) + lp("exa$mple")),
         "invalid address exa$mple: neither an IP address nor a valid host name"},
        {payload(0x02, props(0) + lp("") + vlp({""}) + lp("a..b") + lp("/")),
         "invalid address a..b: neither an IP address nor a valid host name"},
        // An HTTPS URL that names an IP address is where the client connects.
        {payload(0x02, props(0) + lp("192.0.2.1") + vlp({""}) + lp("192.0.2.2") + lp("/")),
         "invalid address 192.0.2.2: not the stamp's address 192.0.2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const auto stamp = decodeStamp(c.payload);
        ASSERT_TRUE(stamp) << stamp.error().text();
        const auto server = stampServer(*stamp);
        ASSERT_FALSE(server);
        EXPECT_EQ(server.error().text(), c.error);
    }
    // The same address twice is one server.
    const auto same = decodeStamp(payload(0x02, props(0) + lp("[::1]") + vlp({""}) + lp("[::1]") + lp("/")));
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_TRUE(stampServer(*same));
}

}  // namespace
}  // namespace ovelund::dns
