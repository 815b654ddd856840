// Lookups over DNS over TLS with the real binary against the dnsdist test
// server: trust from SSL_CERT_FILE or the system, certificates checked by
// name and by address, a server that never answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/list_run.h"
#include "support/loopback_listener.h"
#include "support/loopback_responder.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using testing::CertificateAndKey;
using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::EnvironmentChanges;
using testing::TempDir;
using testing::certificates;
using testing::TestCertificates;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

// Covers only the case of a named file; a test that wants the variable absent passes std::nullopt
// for it instead.
EnvironmentChanges trusting(const std::filesystem::path& caFile) { return {{"SSL_CERT_FILE", caFile.string()}}; }

using ToolRun = testing::ListRun;

// A caller's `options` replace the default as a whole, so "-t2" has to be repeated when it is
// still wanted, as the "+6" lookup does. They are taken by value because the resolver is appended
// before they are handed on.
ToolRun lookUp(const std::string& resolver, const std::string& list, const EnvironmentChanges& environment,
               std::vector<std::string> options = {"-t2"})
{
    options.push_back("@" + resolver);
    return testing::runOverList(std::move(options), list, environment);
}

// The certificate is fixed when the server starts, so a test that needs another one has to start
// another server.
Result<DnsdistServer> serverWith(const CertificateAndKey& certificate, bool ipv6 = false)
{
    DnsdistOptions options;
    options.ipv6 = ipv6;
    options.tls = certificate;
    return DnsdistServer::start(options);
}

TEST(DnsOverTls, LooksUpAChainOverEachWayOfNamingTheServer)
{
    SKIP_WITHOUT_DNSDIST();
    const bool ipv6 = testing::LoopbackResponder::ipv6Available();
    auto server = serverWith(certificates().localhost, ipv6);
    ASSERT_TRUE(server) << server.error().text();
    const std::string port = std::to_string(server->tlsPort());

    // The two forms lead to different checks of the same certificate: against the address in the
    // first, against the name localhost in the second.
    std::vector<std::string> resolvers = {server->tlsAddress(), "tls://localhost:" + port};
    if (ipv6) resolvers.push_back(server->tlsAddress(true));
    for (const std::string& resolver : resolvers) {
        SCOPED_TRACE(resolver);
        const ToolRun run = lookUp(resolver, "v4.ovelund.test\nhttps://dual.ovelund.test/page\nmissing.ovelund.test\n",
                               trusting(certificates().caFile));
        EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
        EXPECT_EQ(run.report,
                  "ASN;Domain\n"
                  "AS64500;v4.ovelund.test\n"
                  "AS64502;dual.ovelund.test\n"
                  "UNRESOLVED;missing.ovelund.test\n")
            << run.outcome.standardError;
    }

    // The option "+6" changes the lookup and not the connection: the resolver is still the default
    // tlsAddress(), so this part also runs where the loopback has no IPv6.
    const ToolRun overIpv6 = lookUp(server->tlsAddress(), "v6.ovelund.test\n", trusting(certificates().caFile),
                                {"-t2", "+6"});
    EXPECT_EQ(overIpv6.report, "ASN;Domain\nAS64501;v6.ovelund.test\n") << overIpv6.outcome.standardError;
}

TEST(DnsOverTls, ACertificateThatDoesNotPassFailsEveryEntryWithTheReason)
{
    SKIP_WITHOUT_DNSDIST();
    struct Case {
        std::string name;
        CertificateAndKey certificate;
        // Chooses between localhost and the address in the resolver, and with it what the
        // certificate's name is compared to.
        bool byHostName;
        EnvironmentChanges environment;
        std::string reason;
    };
    // These reasons carry no closing full stop, because the expected line below puts the newline
    // straight after them.
    const std::string untrusted = "the certificate is NOT trusted. The certificate issuer is unknown";
    const std::string otherName = "the certificate is NOT trusted. The name in the certificate does not match the expected";
    // Each case is meant to fail on one point, the issuer, the name or the purpose. The cases with
    // the `localhost` certificate match the server's name, which leaves the unknown issuer as the
    // only reason.
    const std::vector<Case> cases = {
        {"from an untrusted CA", certificates().untrusted, false, trusting(certificates().caFile), untrusted},
        {"for another name, by address", certificates().otherName, false, trusting(certificates().caFile), otherName},
        {"for another name, by host name", certificates().otherName, true, trusting(certificates().caFile), otherName},
        {"for TLS clients only", certificates().clientOnly, false, trusting(certificates().caFile),
         "the certificate is NOT trusted. The certificate chain does not match the intended purpose"},
        // Without SSL_CERT_FILE the system's roots, which know nothing of the test CA.
        {"from the test CA, without SSL_CERT_FILE", certificates().localhost, false,
         {{"SSL_CERT_FILE", std::nullopt}}, untrusted},
        {"from the test CA, SSL_CERT_FILE empty", certificates().localhost, false, {{"SSL_CERT_FILE", ""}}, untrusted},
        {"from the test CA, SSL_CERT_FILE naming the other CA", certificates().localhost, true,
         trusting(certificates().untrustedCaFile), untrusted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serverWith(c.certificate);
        ASSERT_TRUE(server) << server.error().text();
        // Read anew for each case, since every case starts its own server and the port is part of
        // the expected message.
        const std::string port = std::to_string(server->tlsPort());
        const std::string resolver = c.byHostName ? "tls://localhost:" + port : server->tlsAddress();

        const ToolRun run = lookUp(resolver, "v4.ovelund.test\n", c.environment);

        EXPECT_EQ(run.outcome.exitStatus, 0);
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\n");
        const std::string line = "Can't finish DNS lookup for 'v4.ovelund.test': can't resolve 'v4.ovelund.test': "
                                 "handshake tls 127.0.0.1:" + port + ": certificate verification failed: " +
                                 c.reason + "\n";
        EXPECT_NE(run.outcome.standardError.find(line), std::string::npos) << run.outcome.standardError;
    }
}

TEST(DnsOverTls, ATrustFileThatCannotBeReadFailsEveryEntry)
{
    TempDir dir;
    const auto missing = dir.path() / "missing.pem";
    // Nothing has to listen on port 9: the upstream cannot be created without its trusted
    // certificates, so the error names the file and no handshake.
    const ToolRun run = lookUp("tls://127.0.0.1:9", "v4.ovelund.test\nv6.ovelund.test\n", trusting(missing));

    EXPECT_EQ(run.outcome.exitStatus, 0);
    EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\nERROR;v6.ovelund.test\n");
    // Looks for the line of the second entry, which shows that the cause is logged for later
    // entries too and not just for the first.
    EXPECT_NE(run.outcome.standardError.find("Can't finish DNS lookup for 'v6.ovelund.test': can't create an upstream: "
                                             "load trusted certificates from " + missing.string() +
                                             ": error while reading file\n"),
              std::string::npos)
        << run.outcome.standardError;
}

TEST(DnsOverTls, AServerThatNeverAnswersFailsWithinTheSessionLimit)
{
    // Takes the connection and says nothing: the handshake waits out the
    // fixed ten seconds, whatever the time limit.
    testing::LoopbackListener listener;  // never accepts
    // The kernel completes the TCP connection from the listen queue without an accept, so
    // connecting succeeds and the client is left waiting in the handshake. With "-t1" the time
    // limit is well below the ten seconds, so expect this test to take about that long.
    const ToolRun run = lookUp("tls://127.0.0.1:" + std::to_string(listener.port()), "v4.ovelund.test\n",
                           trusting(certificates().caFile), {"-t1"});

    EXPECT_EQ(run.outcome.exitStatus, 0);
    EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\n");
    // The handshake prefix before "timed out" shows at which stage the time ran out: after the
    // connection was made, before any query could be sent.
    EXPECT_NE(run.outcome.standardError.find("can't resolve 'v4.ovelund.test': handshake tls 127.0.0.1:" +
                                             std::to_string(listener.port()) + ": timed out\n"),
              std::string::npos)
        << run.outcome.standardError;
}

}  // namespace
}  // namespace ovelund
