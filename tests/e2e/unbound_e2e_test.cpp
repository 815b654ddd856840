// Lookups through the real binary against a second server written apart
// from dnsdist, with its own default limits on incoming connections (ten at
// once): every outcome over TCP, DNS over TLS and DNS over HTTPS, hundreds
// of rows at once, as a client that opened a connection per query could
// not get from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/expected_rows.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/unbound_server.h"

namespace ovelund {
namespace {

using testing::UnboundServer;

#define SKIP_WITHOUT_UNBOUND() \
    if (!testing::findUnbound()) GTEST_SKIP() << "unbound is not installed: apt-get install unbound"

using Row = testing::ExpectedRow;
using testing::found;
using testing::linesOf;
using testing::listOf;
using testing::reportOf;

Row withoutAddress(const std::string& host)
{
    return {host, "Can't find IP for '" + host + "' in DNS record", "UNRESOLVED;" + host};
}

Row withoutAsn(const std::string& host, const std::string& ip)
{
    return {host, "Can't find ASN for '" + host + "' with IP '" + ip + "'", "UNDEFINED;" + host};
}

// The outcomes of the table over IPv4, and over IPv6 with "+6".
std::vector<Row> tableRows(bool ipv6)
{
    const Row alias{"alias.ovelund.test", "Can't reverse IP '' for 'alias.ovelund.test': unrecognized address: ",
                    "ERROR;alias.ovelund.test"};
    if (ipv6) {
        return {
            found("AS64501", "v6.ovelund.test"),
            found("AS64500", "mapped.ovelund.test"),  // the IPv4 zone for an IPv4-mapped address
            found("AS64503", "dual.ovelund.test", "https://dual.ovelund.test/page"),
            found("AS64505", "truncated.ovelund.test"),
            found("AS64513", "txt-word.ovelund.test"),
            withoutAddress("v4.ovelund.test"),
            withoutAddress("missing.ovelund.test"),
            withoutAsn("txt-space.ovelund.test", "2001:db8::7"),
            alias,
        };
    }
    return {
        found("AS64500", "v4.ovelund.test"),
        found("AS64500", "V4.Ovelund.TEST"),
        found("AS64502", "dual.ovelund.test", "https://dual.ovelund.test/page"),
        found("AS64504", "truncated.ovelund.test"),
        found("AS64506", "slow.ovelund.test"),
        found("AS64508", "txt-two.ovelund.test"),
        found("AS64512", "txt-word.ovelund.test"),
        withoutAddress("v6.ovelund.test"),
        withoutAddress("missing.ovelund.test"),
        withoutAddress("nodata.ovelund.test"),
        withoutAsn("txt-empty.ovelund.test", "192.0.2.6"),
        withoutAsn("txt-space.ovelund.test", "192.0.2.7"),
        withoutAsn("txt-none.ovelund.test", "192.0.2.9"),
        alias,
    };
}

constexpr int benchRows = 300;

TEST(UnboundResolver, EveryOutcomeWithHundredsOfRowsAtOnceOverEachStreamTransport)
{
    SKIP_WITHOUT_UNBOUND();
    auto server = UnboundServer::start(testing::certificates().localhost);
    ASSERT_TRUE(server) << server.error().text();

    for (const std::string& resolver : {server->address("tcp"), server->tlsAddress(), server->httpsAddress()}) {
        for (bool ipv6 : {false, true}) {
            SCOPED_TRACE(resolver + (ipv6 ? " +6" : ""));
            std::vector<Row> rows = tableRows(ipv6);
            for (int n = 0; n < benchRows; ++n)
                rows.push_back(found(ipv6 ? "AS64601" : "AS64600", "row" + std::to_string(n) + ".bench.ovelund.test"));
            testing::TempDir dir;
            dir.write("list.csv", listOf(rows));
            std::vector<std::string> arguments = {"@" + resolver, "-t2", "-p100", "list.csv"};
            if (ipv6) arguments.insert(arguments.begin(), "+6");
            const auto outcome = testing::runOvelund(arguments, dir.path(),
                                                     {{"SSL_CERT_FILE", testing::certificates().caFile.string()}});
            EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), linesOf(rows), reportOf(rows)));
        }
    }
}

}  // namespace
}  // namespace ovelund
