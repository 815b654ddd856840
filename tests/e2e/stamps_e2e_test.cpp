// Lookups through DNS stamps with the real binary against the dnsdist test
// server: plain DNS, DNS over TLS and DNS over HTTPS stamps, their
// certificate hashes, and the stamps that cannot be used. The test CA is
// trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/list_run.h"
#include "support/loopback_responder.h"
#include "support/quic_test_server.h"
#include "support/stamp_fields.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using testing::certificates;
using testing::DnsdistOptions;
using testing::DnsdistServer;

#define SKIP_WITHOUT(program) \
    if (!testing::findOnPath(program)) GTEST_SKIP() << program " is not installed"

using testing::lp;

// No hashes is a set of one empty field.
std::string vlp(const std::vector<std::string>& set) { return testing::vlp(set.empty() ? std::vector<std::string>{""} : set); }

std::string stamp(std::uint8_t protocol, const std::string& fields)
{
    return "sdns://" + testing::stampPayload(protocol, testing::props(0) + fields);
}

std::string plainStamp(const std::string& address) { return stamp(0x00, lp(address)); }

std::string tlsStamp(const std::string& address, const std::string& hostName,
                     const std::vector<std::string>& hashes = {})
{
    return stamp(0x03, lp(address) + vlp(hashes) + lp(hostName));
}

std::string httpsStamp(const std::string& address, const std::string& hostName,
                       const std::vector<std::string>& hashes = {})
{
    return stamp(0x02, lp(address) + vlp(hashes) + lp(hostName) + lp("/dns-query"));
}

std::string quicStamp(const std::string& address, const std::string& hostName,
                      const std::vector<std::string>& hashes = {})
{
    return stamp(0x04, lp(address) + vlp(hashes) + lp(hostName));
}

// The SHA-256 of a PEM certificate's to-be-signed part, as openssl cuts it
// out (it starts 4 bytes in: certificates here are 256 bytes to 64 KiB).
std::string toBeSignedHash(const std::filesystem::path& certificate)
{
    testing::ChildProcess digest("/bin/sh",
                                 {"-c",
                                  "openssl x509 -in \"$0\" -outform der | openssl asn1parse -inform der -strparse 4 "
                                  "-noout -out /dev/stdout | openssl dgst -sha256 -binary",
                                  certificate.string()},
                                 certificate.parent_path());
    const auto outcome = digest.wait();
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput.size(), 32u);
    return outcome.standardOutput;
}

using ToolRun = testing::ListRun;

ToolRun lookUp(const std::string& resolver, const std::string& list)
{
    return testing::runOverList({"-t2", "@" + resolver}, list, {{"SSL_CERT_FILE", certificates().caFile.string()}});
}

Result<DnsdistServer> serverOverEveryTransport(bool ipv6)
{
    DnsdistOptions options;
    options.ipv6 = ipv6;
    options.tls = certificates().localhost;
    options.https = certificates().localhost;
    return DnsdistServer::start(options);
}

const std::string chainList = "v4.ovelund.test\nhttps://dual.ovelund.test/page\nmissing.ovelund.test\n";
const std::string chainReport =
    "ASN;Domain\n"
    "AS64500;v4.ovelund.test\n"
    "AS64502;dual.ovelund.test\n"
    "UNRESOLVED;missing.ovelund.test\n";

TEST(DnsStamps, LookUpOverTheTransportThatEachStampNames)
{
    SKIP_WITHOUT("dnsdist");
    const bool ipv6 = testing::LoopbackResponder::ipv6Available();
    auto server = serverOverEveryTransport(ipv6);
    ASSERT_TRUE(server) << server.error().text();
    const std::string plainPort = std::to_string(server->port());
    const std::string tlsPort = std::to_string(server->tlsPort());
    const std::string httpsPort = std::to_string(server->httpsPort());

    struct Case {
        std::string what;
        std::string resolver;
    };
    std::vector<Case> cases = {
        {"plain DNS", plainStamp("127.0.0.1:" + plainPort)},
        {"DoT to an address, named", tlsStamp("127.0.0.1:" + tlsPort, "localhost")},
        {"DoT to an address, the address named", tlsStamp("127.0.0.1:" + tlsPort, "127.0.0.1")},
        // The address's port is where to connect, not the host name's.
        {"DoT, the address's port first", tlsStamp("127.0.0.1:" + tlsPort, "localhost:9")},
        {"DoT to a host name looked up", tlsStamp("", "localhost:" + tlsPort)},
        {"DoH to an address, named", httpsStamp("127.0.0.1:" + httpsPort, "localhost")},
        {"DoH, the address's port first", httpsStamp("127.0.0.1:" + httpsPort, "localhost:9")},
        {"DoH to a host name looked up", httpsStamp("", "localhost:" + httpsPort)},
        {"DoH to a port alone, the host name looked up", httpsStamp(":" + httpsPort, "localhost")},
    };
    if (ipv6) {
        cases.push_back({"plain DNS over IPv6", plainStamp("[::1]:" + plainPort)});
        cases.push_back({"DoT over IPv6", tlsStamp("[::1]:" + tlsPort, "localhost")});
        cases.push_back({"DoH over IPv6", httpsStamp("[::1]:" + httpsPort, "localhost")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + ": " + c.resolver);
        const ToolRun run = lookUp(c.resolver, chainList);
        EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
        EXPECT_EQ(run.report, chainReport) << run.outcome.standardError;
    }
}

TEST(DnsStamps, OneCertificateOfTheChainMustMatchTheStampsHashes)
{
    SKIP_WITHOUT("dnsdist");
    SKIP_WITHOUT("openssl");
    auto server = serverOverEveryTransport(false);
    ASSERT_TRUE(server) << server.error().text();
    const std::string tlsAddress = "127.0.0.1:" + std::to_string(server->tlsPort());
    const std::string httpsAddress = "127.0.0.1:" + std::to_string(server->httpsPort());
    auto quic = testing::QuicTestServer::start(testing::QuicMode::doq, certificates().localhost,
                                               "127.0.0.1:" + std::to_string(server->port()));
    ASSERT_TRUE(quic) << quic.error().text();
    const std::string quicAddress = "127.0.0.1:" + std::to_string(quic->port());
    const std::string leaf = toBeSignedHash(certificates().localhost.certificate);
    // The CA, which the server does not send: the trusted root that issued the chain.
    const std::string authority = toBeSignedHash(certificates().caFile);
    const std::string other(32, 'x');
    const std::string otherCa = toBeSignedHash(certificates().untrustedCaFile);

    struct Case {
        std::string what;
        std::vector<std::string> hashes;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"the server's certificate", {leaf}, true},
        {"the CA that issued it", {authority}, true},
        {"one of several", {other, otherCa, leaf}, true},
        {"another hash", {other}, false},
        {"another CA", {otherCa}, false},
    };
    // Rows enough for a DoH connection to carry several requests: a chain
    // remembered from one passes the hashes on the next only if it did.
    for (const Case& c : cases) {
        for (const std::string& resolver :
             {tlsStamp(tlsAddress, "localhost", c.hashes), httpsStamp(httpsAddress, "localhost", c.hashes),
              quicStamp(quicAddress, "localhost", c.hashes)}) {
            SCOPED_TRACE(c.what + ": " + resolver);
            const ToolRun run = lookUp(resolver, chainList);
            EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
            if (c.matches) {
                EXPECT_EQ(run.report, chainReport) << run.outcome.standardError;
                continue;
            }
            EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\nERROR;dual.ovelund.test\n"
                                  "ERROR;missing.ovelund.test\n");
            for (const char* name : {"v4.ovelund.test", "dual.ovelund.test", "missing.ovelund.test"}) {
                const std::string start = std::string("Can't finish DNS lookup for '") + name + "': can't resolve '" +
                                          name + "': ";
                const std::string cause =
                    "certificate verification failed: no certificate of the chain matches the stamp's hashes\n";
                const auto at = run.outcome.standardError.find(start);
                ASSERT_NE(at, std::string::npos) << run.outcome.standardError;
                const auto end = run.outcome.standardError.find('\n', at);
                EXPECT_TRUE(run.outcome.standardError.substr(at, end + 1 - at).ends_with(cause))
                    << run.outcome.standardError;
            }
        }
    }
}

TEST(DnsStamps, AStampThatCannotBeUsedFailsEveryRowWithItsCause)
{
    struct Case {
        std::string what;
        std::string resolver;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a stamp that does not decode", "sdns://AAAA*",
         "failed to parse sdns://AAAA*: invalid base64url: character 42"},
        {"a stamp cut short", "sdns://AAAAAAAAAAAACTEyNy4w",
         "failed to parse sdns://AAAAAAAAAAAACTEyNy4w: address runs past the end"},
        {"an oblivious DoH target", stamp(0x05, lp("localhost") + lp("/")), "unsupported stamp protocol 0x05"},
        {"a host name for a plain DNS server", plainStamp("localhost"), "invalid server stamp address localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = lookUp(c.resolver, "v4.ovelund.test\nv6.ovelund.test\n");
        EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\nERROR;v6.ovelund.test\n");
        for (const char* name : {"v4.ovelund.test", "v6.ovelund.test"}) {
            EXPECT_TRUE(run.outcome.standardError.contains(std::string("Can't finish DNS lookup for '") + name +
                                                           "': can't create an upstream: " + c.cause + "\n"))
                << run.outcome.standardError;
        }
    }
}

}  // namespace
}  // namespace ovelund
