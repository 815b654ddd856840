// The Windows exes (run by wine) against the build's own Linux binary: the
// same list over every transport gives the same report, byte for byte.
// scripts/windows/test-under-wine.sh runs it; with the build's own binary as
// the tested one there is nothing to compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/dnsdist_server.h"
#include "support/http1_doh_server.h"
#include "support/quic_test_server.h"
#include "support/report_files.h"
#include "support/run_checks.h"
#include "support/stamp_fields.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace ovelund {
namespace {

using testing::certificates;
using testing::ChildProcess;
using testing::DnsdistServer;
using testing::QuicMode;
using testing::QuicTestServer;

// One host for each outcome, so that rows with equal first columns are
// equal rows and the report's order is fixed whatever order the lookups end in.
std::string listOf2000Rows()
{
    const std::vector<std::string> hosts = {"v4.ovelund.test",       "dual.ovelund.test",     "txt-two.ovelund.test",
                                            "txt-word.ovelund.test", "txt-none.ovelund.test", "missing.ovelund.test",
                                            "alias.ovelund.test",    "w.bench.ovelund.test"};
    std::string list;
    for (std::size_t row = 0; row < 2000; ++row) list += hosts[row % hosts.size()] + "\n";
    return list;
}

// The report of one run of `binary` over the list; empty when there is none.
std::string reportOfARun(const std::string& binary, const std::string& resolver)
{
    testing::TempDir dir;
    dir.write("list.csv", listOf2000Rows());
    ChildProcess tool(binary, {"@" + resolver, "-t10", "-p100", "list.csv"}, dir.path(),
                      {{"SSL_CERT_FILE", certificates().caFile.string()}});
    const auto outcome = tool.wait();
    EXPECT_EQ(outcome.exitStatus, 0) << binary << "\n" << outcome.standardError;
    const auto reports = testing::reportFiles(dir.path());
    return reports.size() == 1 ? testing::readFile(reports[0]) : "";
}

TEST(WindowsBuild, ReportsEqualTheLinuxBuildsOverEveryTransport)
{
    if (!testing::drivesWindowsUnderWine()) GTEST_SKIP() << "compares the Windows exes with the Linux build";
    if (!testing::findDnsdist()) GTEST_SKIP() << "dnsdist is not installed: apt-get install dnsdist";
    if (auto why = QuicTestServer::unavailable()) GTEST_SKIP() << *why;

    testing::DnsdistOptions options;
    options.tls = certificates().localhost;
    options.https = certificates().localhost;
    options.dnscrypt = testing::DnscryptValidity{};
    auto dnsdist = DnsdistServer::start(options);
    ASSERT_TRUE(dnsdist) << dnsdist.error().text();
    const std::string upstream = "127.0.0.1:" + std::to_string(dnsdist->port());
    auto http1 = testing::Http1DohServer::start(certificates().localhost, upstream);
    ASSERT_TRUE(http1) << http1.error().text();
    auto doq = QuicTestServer::start(QuicMode::doq, certificates().localhost, upstream);
    ASSERT_TRUE(doq) << doq.error().text();
    auto h3 = QuicTestServer::start(QuicMode::h3, certificates().localhost, upstream);
    ASSERT_TRUE(h3) << h3.error().text();
    auto providerKey = dnsdist->dnscryptProviderKey();
    ASSERT_TRUE(providerKey) << providerKey.error().text();
    const std::string dnscryptStamp =
        "sdns://" + testing::stampPayload(0x01, testing::props(0) +
                                                    testing::lp("127.0.0.1:" + std::to_string(dnsdist->dnscryptPort())) +
                                                    testing::lp(*providerKey) + testing::lp(testing::dnscryptProviderName));

    const std::vector<std::string> resolvers = {dnsdist->address("udp"), dnsdist->address("tcp"), dnsdist->tlsAddress(),
                                                dnsdist->httpsAddress(),  http1->address(),         h3->address(),
                                                doq->address(),           dnscryptStamp};
    for (const auto& resolver : resolvers) {
        SCOPED_TRACE(resolver);
        const std::string onLinux = reportOfARun(testing::builtOvelundBinary(), resolver);
        ASSERT_EQ(testing::splitLines(onLinux).size(), 2001u) << onLinux;
        ASSERT_TRUE(onLinux.contains("\nAS64500;v4.ovelund.test\n")) << onLinux;
        EXPECT_EQ(reportOfARun(testing::ovelundBinary(), resolver), onLinux);
    }
}

}  // namespace
}  // namespace ovelund
