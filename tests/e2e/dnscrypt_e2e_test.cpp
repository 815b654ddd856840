// Lookups over DNSCrypt through the real binary, named by a DNS stamp,
// against the dnsdist test server's DNSCrypt listener (answers as in
// dnsdist_rules.h): every outcome, truncated replies asked again over TCP,
// certificates that cannot be used, and (against a resolver in the test
// process) replies that do not decrypt.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dns_reply.h"
#include "support/dnscrypt_test_resolver.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/free_port.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/stamp_fields.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::DnscryptValidity;
using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::ResponderAction;
using testing::ranToTheEnd;
using testing::runOvelund;
using testing::TempDir;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

using Row = testing::ExpectedRow;
using testing::failedLookup;
using testing::found;
using testing::linesOf;
using testing::listOf;
using testing::reportOf;

Result<DnsdistServer> serverValid(DnscryptValidity validity = {})
{
    DnsdistOptions options;
    options.dnscrypt = validity;
    return DnsdistServer::start(options);
}

// The stamp of a DNSCrypt resolver on 127.0.0.1, with this provider key.
std::string stampFor(std::uint16_t port, const std::string& providerKey)
{
    using testing::lp;
    return "sdns://" + testing::stampPayload(0x01, testing::props(0) + lp("127.0.0.1:" + std::to_string(port)) +
                                                       lp(providerKey) + lp(testing::dnscryptProviderName));
}

// Runs the tool over the rows and checks every line and report row.
void expectRun(const std::string& resolver, const std::vector<Row>& rows)
{
    TempDir dir;
    dir.write("list.csv", listOf(rows));
    auto outcome = runOvelund({"@" + resolver, "-t1", "list.csv"}, dir.path());
    EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), linesOf(rows), reportOf(rows)));
}

TEST(Dnscrypt, EveryOutcomeOverAStamp)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = serverValid();
    ASSERT_TRUE(server) << server.error().text();
    auto key = server->dnscryptProviderKey();
    ASSERT_TRUE(key) << key.error().text();
    const std::string port = std::to_string(server->dnscryptPort());

    expectRun(stampFor(server->dnscryptPort(), *key),
              {
                  found("AS64500", "v4.ovelund.test"),
                  found("AS64502", "dual.ovelund.test"),
                  found("AS64502", "alias-a.ovelund.test"),  // answered by the backend
                  {"missing.ovelund.test", "Can't find IP for 'missing.ovelund.test' in DNS record",
                   "UNRESOLVED;missing.ovelund.test"},
                  {"nodata.ovelund.test", "Can't find IP for 'nodata.ovelund.test' in DNS record",
                   "UNRESOLVED;nodata.ovelund.test"},
                  found("AS64504", "truncated.ovelund.test"),  // asked again over TCP
                  found("AS64508", "txt-two.ovelund.test"),
                  {"txt-space.ovelund.test", "Can't find ASN for 'txt-space.ovelund.test' with IP '192.0.2.7'",
                   "UNDEFINED;txt-space.ovelund.test"},
                  found("AS64512", "txt-word.ovelund.test"),
                  found("AS64500", "V4.Ovelund.TEST"),
                  failedLookup("drop.ovelund.test", "read udp 127.0.0.1:" + port + ": timed out"),
              });
}

TEST(Dnscrypt, ACertificateThatCannotBeUsedFailsEveryRowWithTheReason)
{
    SKIP_WITHOUT_DNSDIST();
    struct Case {
        std::string name;
        DnscryptValidity validity;
        bool otherProviderKey;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"a stamp with another provider key", {}, true, "no certificate signed by the provider key"},
        // dnsdist serves only the certificates valid now, so its TXT reply
        // holds none (the tool's own check of the validity is in the unit
        // tests of the certificate).
        {"expired", {.from = -7200, .until = -3600}, false,
         "no certificate served for " + std::string(testing::dnscryptProviderName)},
        {"not valid yet", {.from = 3600, .until = 7200}, false,
         "no certificate served for " + std::string(testing::dnscryptProviderName)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serverValid(c.validity);
        ASSERT_TRUE(server) << server.error().text();
        auto key = server->dnscryptProviderKey();
        ASSERT_TRUE(key) << key.error().text();
        // Another key of the right size: the certificate's signature fails.
        if (c.otherProviderKey) (*key)[0] = static_cast<char>((*key)[0] ^ 1);
        const std::string cause = "dnscrypt certificate: " + c.cause;
        expectRun(stampFor(server->dnscryptPort(), *key),
                  {failedLookup("v4.ovelund.test", cause), failedLookup("dual.ovelund.test", cause),
                   failedLookup("missing.ovelund.test", cause)});
    }
}

TEST(Dnscrypt, AResolverWhoseRepliesDoNotDecryptFailsEveryRowWithinTheTimeLimit)
{
    // Serves a good certificate, then answers every sealed query with the
    // resolver's magic and the query's nonce, sealed with another key.
    testing::DnscryptTestResolver resolver;
    LoopbackResponder responder("127.0.0.1", [&resolver](const ReceivedQuery& query) {
        if (!testing::DnscryptTestResolver::isSealed(query.message))
            return std::vector{ResponderAction::send(resolver.certificateReply(query.message))};
        const auto opened = resolver.open(query.message);
        if (!opened) return std::vector<ResponderAction>{};
        return std::vector{ResponderAction::send(resolver.seal(
            testing::replyTo(opened->message, {testing::aRecord(192, 0, 2, 1)}), *opened,
            testing::DnscryptTestResolver::Seal::otherKey))};
    });
    const auto key = resolver.providerKey();
    const std::string cause = "read udp 127.0.0.1:" + std::to_string(responder.port()) + ": reply does not decrypt";
    const auto started = std::chrono::steady_clock::now();
    expectRun(stampFor(responder.port(), std::string(key.begin(), key.end())),
              {failedLookup("v4.ovelund.test", cause), failedLookup("dual.ovelund.test", cause),
               failedLookup("missing.ovelund.test", cause)});
    // Each row fails at its first reply, well within the rows' -t1.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Dnscrypt, AResolverThatIsNotThereFailsEveryRowAtTheCertificate)
{
    auto port = testing::reserveFreePort(false);
    ASSERT_TRUE(port) << port.error().text();
    const std::string cause =
        "dnscrypt certificate: read udp 127.0.0.1:" + std::to_string(port->number()) + ": " + testing::closedUdpPortCause();
    expectRun(stampFor(port->number(), std::string(32, 'k')),
              {failedLookup("v4.ovelund.test", cause), failedLookup("dual.ovelund.test", cause)});
}

}  // namespace
}  // namespace ovelund

