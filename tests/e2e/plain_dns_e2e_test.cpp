// Lookups over plain DNS through the real binary, against the dnsdist test
// server (answers as in dnsdist_rules.h): every outcome, both address
// families and the forms of the resolver address.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/expected_rows.h"
#include "support/free_port.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::DnsdistOptions;
using testing::DnsdistServer;
using testing::ranToTheEnd;
using testing::runOvelund;
using testing::TempDir;

#define SKIP_WITHOUT_DNSDIST() \
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist"

using Row = testing::ExpectedRow;
using testing::found;
using testing::linesOf;
using testing::listOf;
using testing::reportOf;

TEST(PlainDns, EveryOutcomeOverUdp)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string resolver = server->address("udp");
    const std::string port = std::to_string(server->port());

    const std::vector<Row> rows = {
        found("AS64500", "v4.ovelund.test"),
        {"alias.ovelund.test", "Can't reverse IP '' for 'alias.ovelund.test': unrecognized address: ",
         "ERROR;alias.ovelund.test"},
        found("AS64502", "alias-a.ovelund.test"),
        {"missing.ovelund.test", "Can't find IP for 'missing.ovelund.test' in DNS record",
         "UNRESOLVED;missing.ovelund.test"},
        {"nodata.ovelund.test", "Can't find IP for 'nodata.ovelund.test' in DNS record",
         "UNRESOLVED;nodata.ovelund.test"},
        found("AS64504", "truncated.ovelund.test"),  // asked again over TCP
        found("AS64508", "txt-two.ovelund.test"),
        {"txt-empty.ovelund.test", "Can't find ASN for 'txt-empty.ovelund.test' with IP '192.0.2.6'",
         "UNDEFINED;txt-empty.ovelund.test"},
        {"txt-space.ovelund.test", "Can't find ASN for 'txt-space.ovelund.test' with IP '192.0.2.7'",
         "UNDEFINED;txt-space.ovelund.test"},
        {"txt-none.ovelund.test", "Can't find ASN for 'txt-none.ovelund.test' with IP '192.0.2.9'",
         "UNDEFINED;txt-none.ovelund.test"},
        found("AS64512", "txt-word.ovelund.test"),
        {"drop.ovelund.test",
         "Can't finish DNS lookup for 'drop.ovelund.test': can't resolve 'drop.ovelund.test': read udp 127.0.0.1:" +
             port + ": timed out",
         "ERROR;drop.ovelund.test"},
        // An empty host name is asked as the root, which the server refuses:
        // a reply without answers.
        {"\"\"", "Can't find IP for '' in DNS record", "UNRESOLVED;"},
        {"https://", "Can't find IP for '' in DNS record", "UNRESOLVED;"},
        // Names match without regard to case; the report keeps the list's.
        found("AS64500", "V4.Ovelund.TEST"),
        found("AS64508", "Txt-Two.OVELUND.test", "HTTPS://Txt-Two.OVELUND.test:8443/Path?q=1"),
        {"NoData.Ovelund.Test", "Can't find IP for 'NoData.Ovelund.Test' in DNS record",
         "UNRESOLVED;NoData.Ovelund.Test"},
    };
    TempDir dir;
    dir.write("list.csv", listOf(rows));
    auto outcome = runOvelund({"@" + resolver, "-t1", "list.csv"}, dir.path());
    EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), linesOf(rows), reportOf(rows)));
    EXPECT_TRUE(outcome.standardError.starts_with("\nResolver: '" + resolver + "'\nIP version: 4\nTimeout: 1s\n"))
        << outcome.standardError;
}

TEST(PlainDns, IpVersion6AsksForAaaaAndUsesTheZoneOfTheAddress)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();

    const std::vector<Row> rows = {
        found("AS64501", "v6.ovelund.test"),
        // An IPv4-mapped address is looked up in the IPv4 zone.
        found("AS64500", "mapped.ovelund.test"),
        found("AS64503", "dual.ovelund.test"),
        found("AS64503", "alias-a.ovelund.test"),
        found("AS64505", "truncated.ovelund.test"),
        found("AS64513", "txt-word.ovelund.test"),
        // A name with an A record alone answers AAAA with no records.
        {"v4.ovelund.test", "Can't find IP for 'v4.ovelund.test' in DNS record", "UNRESOLVED;v4.ovelund.test"},
        {"alias.ovelund.test", "Can't reverse IP '' for 'alias.ovelund.test': unrecognized address: ",
         "ERROR;alias.ovelund.test"},
        {"txt-space.ovelund.test", "Can't find ASN for 'txt-space.ovelund.test' with IP '2001:db8::7'",
         "UNDEFINED;txt-space.ovelund.test"},
    };
    TempDir dir;
    dir.write("list.csv", listOf(rows));
    auto outcome = runOvelund({"+6", "@" + server->address("udp"), "-t1", "list.csv"}, dir.path());
    EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), linesOf(rows), reportOf(rows)));
    EXPECT_NE(outcome.standardError.find("\nIP version: 6\n"), std::string::npos) << outcome.standardError;
}

struct ResolverForm {
    std::string argument;
    std::string resolver;  // as the banner shows it
    std::string endpoint;  // as a failure over UDP names it; empty for TCP
};

// The slow name answers over TCP at once and over UDP only after the time
// limit, so its outcome tells which transport the resolver address chose.
void expectEachFormReachesTheServer(const std::vector<ResolverForm>& forms)
{
    for (const ResolverForm& form : forms) {
        SCOPED_TRACE(form.argument);
        const Row slow = form.endpoint.empty()
                             ? found("AS64506", "slow.ovelund.test")
                             : Row{"slow.ovelund.test",
                                   "Can't finish DNS lookup for 'slow.ovelund.test': can't resolve 'slow.ovelund.test': "
                                   "read udp " + form.endpoint + ": timed out",
                                   "ERROR;slow.ovelund.test"};
        const std::vector<Row> rows = {found("AS64500", "v4.ovelund.test"), found("AS64504", "truncated.ovelund.test"),
                                       slow};
        TempDir dir;
        dir.write("list.csv", listOf(rows));
        auto outcome = runOvelund({form.argument, "-t1", "list.csv"}, dir.path());
        EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), linesOf(rows), reportOf(rows)));
        EXPECT_TRUE(outcome.standardError.starts_with("\nResolver: '" + form.resolver + "'\n")) << outcome.standardError;
    }
}

TEST(PlainDns, EachFormOfAnIpv4ResolverAddressUsesItsTransport)
{
    SKIP_WITHOUT_DNSDIST();
    auto server = DnsdistServer::start();
    ASSERT_TRUE(server) << server.error().text();
    const std::string port = std::to_string(server->port());
    expectEachFormReachesTheServer({
        {"@127.0.0.1:" + port, "udp://127.0.0.1:" + port, "127.0.0.1:" + port},
        {"@udp://127.0.0.1:" + port, "udp://127.0.0.1:" + port, "127.0.0.1:" + port},
        {"@tcp://127.0.0.1:" + port, "tcp://127.0.0.1:" + port, ""},
        // Looked up through the system's resolver.
        {"@localhost:" + port, "udp://localhost:" + port, "127.0.0.1:" + port},
        {"@tcp://localhost:" + port, "tcp://localhost:" + port, ""},
    });
}

TEST(PlainDns, AnIpv6ResolverAddressUsesItsTransport)
{
    SKIP_WITHOUT_DNSDIST();
    if (!testing::LoopbackResponder::ipv6Available()) GTEST_SKIP() << "::1 is not available here";
    DnsdistOptions options;
    options.ipv6 = true;
    auto server = DnsdistServer::start(options);
    ASSERT_TRUE(server) << server.error().text();
    const std::string port = std::to_string(server->port());
    expectEachFormReachesTheServer({
        {"@[::1]:" + port, "udp://[::1]:" + port, "[::1]:" + port},
        {"@tcp://[::1]:" + port, "tcp://[::1]:" + port, ""},
    });
}

// The system's own failure texts vary between systems: each line is cut
// after a failed host name lookup's "resolving hostname: <host>: ".
const std::string systemText = "(the system's text)";

std::string withoutSystemTexts(const std::string& standardError)
{
    std::string kept;
    for (const auto& line : testing::splitLines(standardError)) {
        const auto lookup = line.find("resolving hostname: ");
        const auto cause = lookup == std::string::npos ? lookup : line.find(": ", lookup + 20);
        kept += (cause == std::string::npos ? line : line.substr(0, cause + 2) + systemText) + "\n";
    }
    return kept;
}

TEST(PlainDns, AResolverThatCannotBeReachedFailsEveryRow)
{
    auto unused = testing::reserveFreePort(false);  // nobody listens on it
    ASSERT_TRUE(unused) << unused.error().text();
    const std::string port = std::to_string(unused->number());

    struct Case {
        std::string argument;
        std::string cause;  // after "Can't finish DNS lookup for '<host>': "
    };
    const std::vector<Case> cases = {
        {"@ftp://x", "can't create an upstream: unsupported url scheme: ftp"},
        // A lone "@" leaves the scheme alone, with no host.
        {"@", "can't create an upstream: invalid address udp:: no host given"},
        // Here "udp" is the host: a name that the system cannot look up.
        {"@udp:", "can't resolve '<host>': resolving hostname: udp: " + systemText},
        {"@udp://1.2.3.4:65536", "can't create an upstream: invalid port 65536: not a number from 0 to 65535"},
        {"@127.0.0.1:" + port, "can't resolve '<host>': read udp 127.0.0.1:" + port + ": " + testing::closedUdpPortCause()},
        {"@tcp://127.0.0.1:" + port,
         "can't resolve '<host>': connect tcp 127.0.0.1:" + port + ": connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::vector<Row> rows;
        for (std::string host : {"v4.ovelund.test", "V6.example"}) {
            std::string cause = c.cause;
            if (auto at = cause.find("<host>"); at != std::string::npos) cause.replace(at, 6, host);
            rows.push_back({host, "Can't finish DNS lookup for '" + host + "': " + cause, "ERROR;" + host});
        }
        TempDir dir;
        dir.write("list.csv", listOf(rows));
        auto outcome = runOvelund({c.argument, "-t2", "list.csv"}, dir.path());
        outcome.standardError = withoutSystemTexts(outcome.standardError);
        EXPECT_TRUE(ranToTheEnd(outcome, dir.path(), linesOf(rows), reportOf(rows)));
    }
}

}  // namespace
}  // namespace ovelund
