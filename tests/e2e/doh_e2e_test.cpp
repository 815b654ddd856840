// Lookups over DNS over HTTPS through the real binary: over HTTP/2 against
// the dnsdist test server (answers as in dnsdist_rules.h), over HTTP/1.1
// against a server that offers nothing else, and the failures that become
// ERROR rows. The test CA is trusted through SSL_CERT_FILE, unless a test
// is about the trust itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dns/message.h"
#include "dns/record_type.h"
#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/http1_doh_server.h"
#include "support/list_run.h"
#include "support/loopback_responder.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::Http1DohServer;
using testing::ProcessOutcome;
using testing::TempDir;
using testing::TestCertificates;

// Runs the real binary over short lists with a DNS over HTTPS resolver and compares its report and
// standard error with fixed text. Each test first gets the test certificates, then starts its
// servers, then goes through lookUp or lookUpWith; the latter leaves the choice of SSL_CERT_FILE
// to the test. A lookup that fails is judged by its ERROR row and its log line, because the run
// still exits with 0. The skip macro has to stand in the test body itself, as GTEST_SKIP returns
// from the function it is used in.
#define SKIP_WITHOUT(program) \
    if (!testing::findOnPath(program)) GTEST_SKIP() << program " is not installed"

// A failure is recorded with EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that
// returns a value. The null pointer then lets the calling test stop at its own ASSERT_NE.
const TestCertificates* certificates()
{
    auto made = testing::testCertificates();
    EXPECT_TRUE(made) << made.error().text();
    return made ? *made : nullptr;
}

// The identity is the certificate the server presents, so passing another one is how a test
// provokes a failed verification. The caller has to check the result before using the server.
Result<DnsdistServer> dnsdistOverHttps(const testing::CertificateAndKey& identity, bool ipv6 = false)
{
    DnsdistOptions options;
    options.https = identity;
    options.ipv6 = ipv6;
    return DnsdistServer::start(options);
}

using Run = testing::ListRun;

// Leaves the environment to the caller, for tests where the trust file itself varies. `threads` is
// the complete option, such as "-p50", not just the number.
Run lookUpWith(const std::string& resolver, const std::string& list, const testing::EnvironmentChanges& environment,
               const std::string& threads = "-p30")
{
    return testing::runOverList({"@" + resolver, "-t2", threads}, list, environment);
}

// Trusts the test CA and nothing else by way of SSL_CERT_FILE, so a server with the `untrusted`
// certificate fails verification here.
Run lookUp(const std::string& resolver, const std::string& list, const TestCertificates& trusted,
           const std::string& threads = "-p30")
{
    return lookUpWith(resolver, list, {{"SSL_CERT_FILE", trusted.caFile.string()}}, threads);
}

// The newline on both sides makes this match a whole line, so a longer line that merely contains
// the text does not count.
bool logged(const Run& run, const std::string& line)
{
    return run.outcome.standardError.contains("\n" + line + "\n");
}

TEST(DnsOverHttps, LooksUpOverHttp2AgainstDnsdistByEitherAddressAndByHostName)
{
    SKIP_WITHOUT("dnsdist");
    const auto* trusted = certificates();
    ASSERT_NE(trusted, nullptr);
    // Without IPv6 on the loopback the server is started for IPv4 alone, and the IPv6 resolver is
    // left out below.
    const bool ipv6 = testing::LoopbackResponder::ipv6Available();
    auto server = dnsdistOverHttps(trusted->localhost, ipv6);
    ASSERT_TRUE(server) << server.error().text();

    // The certificate is checked against whatever the URL names, so the `localhost` certificate
    // has to hold for the address as well as for the host name.
    std::vector<std::string> resolvers = {server->httpsAddress(),
                                          "https://localhost:" + std::to_string(server->httpsPort()) + "/dns-query"};
    if (ipv6) resolvers.push_back(server->httpsAddress(true));
    for (const std::string& resolver : resolvers) {
        SCOPED_TRACE(resolver);
        // The third name tells an answer without a result from a failed exchange: it becomes
        // UNRESOLVED, where a failure would give ERROR.
        const auto run = lookUp(resolver, "v4.ovelund.test\nalias-a.ovelund.test\nmissing.ovelund.test\n", *trusted);
        EXPECT_EQ(run.outcome.exitStatus, 0) << run.outcome.standardError;
        EXPECT_TRUE(logged(run, "AS64500  v4.ovelund.test")) << run.outcome.standardError;
        EXPECT_EQ(run.report,
                  "ASN;Domain\n"
                  "AS64500;v4.ovelund.test\n"
                  "AS64502;alias-a.ovelund.test\n"
                  "UNRESOLVED;missing.ovelund.test\n");
    }
}

TEST(DnsOverHttps, ManyLookupsAtOnceEachGetTheirAnswer)
{
    SKIP_WITHOUT("dnsdist");
    const auto* trusted = certificates();
    ASSERT_NE(trusted, nullptr);
    auto server = dnsdistOverHttps(trusted->localhost);
    ASSERT_TRUE(server) << server.error().text();

    std::string list;
    // The 200 different names on 50 threads come to four lookups per thread on average, so many
    // are under way at once.
    for (int i = 0; i < 200; ++i) list += "h" + std::to_string(i) + ".bench.ovelund.test\n";
    const auto run = lookUp(server->httpsAddress(), list, *trusted, "-p50");
    EXPECT_EQ(run.outcome.exitStatus, 0);
    // The exit status is 0 even when lookups fail, so the log is searched for the word that opens
    // a failure line.
    EXPECT_FALSE(run.outcome.standardError.contains("Can't")) << run.outcome.standardError;
    std::size_t rows = 0;
    // Counts the rows with the expected AS number. The header and its newline take 11 characters,
    // so the first row is found at 11 at the earliest, and the search then goes on from 12.
    for (std::size_t at = run.report.find("AS64600;"); at != std::string::npos; at = run.report.find("AS64600;", at + 1))
        ++rows;
    EXPECT_EQ(rows, 200u);
}

TEST(DnsOverHttps, FallsBackToHttp11WhenTheServerOffersNothingElse)
{
    SKIP_WITHOUT("dnsdist");
    SKIP_WITHOUT("python3");
    const auto* trusted = certificates();
    ASSERT_NE(trusted, nullptr);
    // Started without a certificate, since it is only the upstream to which the HTTP/1.1 server
    // below is pointed.
    auto dnsdist = DnsdistServer::start();
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    auto server = Http1DohServer::start(trusted->localhost, "127.0.0.1:" + std::to_string(dnsdist->port()));
    ASSERT_TRUE(server) << server.error().text();

    const auto run = lookUp(server->address(), "v4.ovelund.test\n", *trusted);
    EXPECT_EQ(run.report, "ASN;Domain\nAS64500;v4.ovelund.test\n") << run.outcome.standardError;

    const auto requests = server->requests();
    // One host takes two exchanges; a retry or an extra query would raise the count.
    ASSERT_EQ(requests.size(), 2u);
    std::vector<dns::RecordType> asked;
    for (const auto& request : requests) {
        SCOPED_TRACE(request.requestLine);
        // ALPN settles the protocol during the TLS handshake, so the fallback costs no failed
        // HTTP/2 request.
        EXPECT_EQ(request.alpn, "http/1.1");
        EXPECT_TRUE(request.requestLine.starts_with("GET /dns-query?dns="));
        EXPECT_TRUE(request.requestLine.ends_with(" HTTP/1.1"));
        EXPECT_NE(std::ranges::find(request.headers, "Accept: application/dns-message"), request.headers.end());
        EXPECT_FALSE(std::ranges::any_of(request.headers, [](const std::string& header) {
            return header.starts_with("User-Agent:");
        }));
        const auto query = dns::parseMessage(request.query);
        ASSERT_TRUE(query) << query.error().text();
        // With an identifier of 0, equal questions give equal URLs, which lets HTTP caches serve
        // them. HTTP itself pairs each response with its request, so the identifier is not needed
        // for that.
        EXPECT_EQ(query->header.identifier, 0);
        ASSERT_EQ(query->questions.size(), 1u);
        asked.push_back(query->questions[0].type);
    }
    // The address query first, then the TXT query for its AS number.
    EXPECT_EQ(asked, (std::vector{dns::RecordType::A, dns::RecordType::TXT}));
}

TEST(DnsOverHttps, ExchangesThatFailBecomeErrorRowsNamingTheCause)
{
    SKIP_WITHOUT("dnsdist");
    SKIP_WITHOUT("python3");
    const auto* trusted = certificates();
    ASSERT_NE(trusted, nullptr);
    // This one server has two uses: its HTTPS address presents the certificate for another name,
    // and its plain DNS port is the upstream of both HTTP/1.1 servers.
    auto dnsdist = dnsdistOverHttps(trusted->otherName);
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    const std::string upstream = "127.0.0.1:" + std::to_string(dnsdist->port());
    // Presents a certificate that passes, so that the 404 case gets beyond the handshake and fails
    // on the HTTP status.
    auto http1 = Http1DohServer::start(trusted->localhost, upstream);
    ASSERT_TRUE(http1) << http1.error().text();
    auto untrusted = Http1DohServer::start(trusted->untrusted, upstream);
    ASSERT_TRUE(untrusted) << untrusted.error().text();
    // Takes connections and reads, but never answers.
    testing::LoopbackResponder silent("127.0.0.1", [](const testing::ReceivedQuery&) {
        // With no action to carry out nothing is sent back, so the lookup can only end by running
        // out of time.
        return std::vector<testing::ResponderAction>{};
    });

    struct Case {
        std::string what;
        std::string resolver;
        std::string cause;  // its start
    };
    const std::vector<Case> cases = {
        {"a status other than 200", http1->address("/status/404"), "HTTP status 404"},
        {"a certificate for another name", dnsdist->httpsAddress(), "certificate verification failed: "},
        {"a certificate from a CA not trusted", untrusted->address(), "certificate verification failed: "},
        {"a listener that never answers", "https://127.0.0.1:" + std::to_string(silent.port()) + "/dns-query",
         "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = lookUp(c.resolver, "v4.ovelund.test\n", *trusted);
        EXPECT_EQ(run.outcome.exitStatus, 0);
        // No newline follows the cause, so the system's or library's further detail may come after
        // it; the newline in front ties the text to the start of a line.
        EXPECT_TRUE(run.outcome.standardError.contains(
            "\nCan't finish DNS lookup for 'v4.ovelund.test': can't resolve 'v4.ovelund.test': " + c.cause))
            << run.outcome.standardError;
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\n");
    }
}

TEST(DnsOverHttps, TheTrustedRootsAreThoseOfSslCertFileOrElseTheSystems)
{
    SKIP_WITHOUT("dnsdist");
    const auto* made = certificates();
    ASSERT_NE(made, nullptr);
    // The two servers differ only in the CA behind their certificate, so the outcome of each case
    // depends on which server is paired with which trust file.
    auto fromTestCa = dnsdistOverHttps(made->localhost);
    ASSERT_TRUE(fromTestCa) << fromTestCa.error().text();
    auto fromSecondCa = dnsdistOverHttps(made->untrusted);
    ASSERT_TRUE(fromSecondCa) << fromSecondCa.error().text();
    TempDir dir;
    // Nothing is ever written to this path, so opening it fails.
    const std::string missing = (dir.path() / "missing.pem").string();

    // Given in full, unlike the causes in the test above, because `logged` compares whole lines.
    const std::string untrusted = "can't resolve 'v4.ovelund.test': certificate verification failed: "
                                  "the certificate is NOT trusted. The certificate issuer is unknown";
    struct Case {
        std::string what;
        // Held by reference, so both servers have to outlive the cases; they are declared before
        // them.
        const DnsdistServer& server;
        testing::EnvironmentChanges environment;
        std::string cause;  // empty for an answer
    };
    const std::vector<Case> cases = {
        {"the second CA's, for a certificate from it", *fromSecondCa,
         {{"SSL_CERT_FILE", made->untrustedCaFile.string()}}, ""},
        {"the second CA's, for a certificate from the test CA", *fromTestCa,
         {{"SSL_CERT_FILE", made->untrustedCaFile.string()}}, untrusted},
        // The system's roots know nothing of the test CA.
        {"the system's", *fromTestCa, {{"SSL_CERT_FILE", std::nullopt}}, untrusted},
        {"a file that cannot be read", *fromTestCa, {{"SSL_CERT_FILE", missing}},
         "can't create an upstream: load trusted certificates from " + missing + ": error while reading file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Goes through lookUpWith because lookUp would set SSL_CERT_FILE to the test CA's file in
        // every case.
        const auto run = lookUpWith(c.server.httpsAddress(), "v4.ovelund.test\n", c.environment);
        EXPECT_EQ(run.outcome.exitStatus, 0);
        if (c.cause.empty()) {
            EXPECT_EQ(run.report, "ASN;Domain\nAS64500;v4.ovelund.test\n") << run.outcome.standardError;
            continue;
        }
        // The fixed part ends after the host because the causes differ from there on: a failed
        // verification reads "can't resolve", an unreadable trust file "can't create an upstream".
        EXPECT_TRUE(logged(run, "Can't finish DNS lookup for 'v4.ovelund.test': " + c.cause))
            << run.outcome.standardError;
        EXPECT_EQ(run.report, "ASN;Domain\nERROR;v4.ovelund.test\n");
    }
}

}  // namespace
}  // namespace ovelund
