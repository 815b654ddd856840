// Internationalised host names through the real binary: a server that
// records its questions sees each host's A-label form (ASCII hosts exactly
// as the list gave them), the log and the report keep the host as the list
// gave it, and a host with no A-label form fails alone, with the reason,
// without a query.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <idn2.h>

#include "dns/message.h"
#include "dns/name.h"
#include "support/bench_zone_responder.h"
#include "support/child_process.h"
#include "support/expected_rows.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::Bytes;
using testing::ExpectedRow;

struct IdnCase {
    std::string listRow;
    // The name the server is asked; empty: none, the row fails with `reason`.
    std::string asked;
    int reason = IDN2_OK;
};

// The host that a list row gives (the row itself, or the host of its URL).
std::string hostOf(const std::string& listRow)
{
    const auto scheme = listRow.find("://");
    if (scheme == std::string::npos) return listRow;
    const auto start = scheme + 3;
    return listRow.substr(start, listRow.find('/', start) - start);
}

std::string repeated(std::string_view text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

const std::string zone = ".bench.ovelund.test";

std::vector<IdnCase> cases()
{
    return {
        // A Unicode label, and the same in capitals inside a URL: one A-label.
        {"bücher" + zone, "xn--bcher-kva" + zone},
        {"https://BÜCHER.Sub" + zone + "/pfad?q=1", "xn--bcher-kva.sub" + zone},
        // Non-transitional: ß stays a letter of its own, as browsers have it.
        {"straße" + zone, "xn--strae-oqa" + zone},
        // Unicode in one label of several, and an absolute name.
        {"mail.例え" + zone + ".", "mail.xn--r8jz45g" + zone + "."},
        // ASCII as it stands: an A-label, and letter case.
        {"xn--mnchen-3ya" + zone, "xn--mnchen-3ya" + zone},
        {"Plain.Host" + zone, "Plain.Host" + zone},
        // No A-label form: a symbol, a joiner out of context, a leading
        // hyphen, a label whose A-label would pass 63 bytes and a name whose
        // A-labels would pass 255.
        {"a☃b" + zone, "", IDN2_DISALLOWED},
        {"a\u200db" + zone, "", IDN2_CONTEXTJ},
        {"-ü" + zone, "", IDN2_HYPHEN_STARTEND},
        {"ü" + repeated("a", 58) + zone, "", IDN2_PUNYCODE_BIG_OUTPUT},
        {repeated(repeated("ü", 28) + ".", 9) + "test", "", IDN2_TOO_BIG_DOMAIN},
    };
}

TEST(InternationalNames, TheServerIsAskedForTheALabelAndTheRowsKeepTheHostAsTheListGaveIt)
{
    testing::LoopbackResponder responder("127.0.0.1", testing::answeringAsTheBenchZone());
    std::vector<ExpectedRow> expected;
    std::set<Bytes> askedNames;
    for (const IdnCase& c : cases()) {
        const std::string host = hostOf(c.listRow);
        if (c.asked.empty()) {
            expected.push_back(testing::failedLookup(
                host, std::string{"can't convert to an A-label: "} + idn2_strerror(c.reason)));
            expected.back().listRow = c.listRow;
            continue;
        }
        expected.push_back(testing::found("AS64600", host, c.listRow));
        auto wire = dns::encodeName(dns::makeAbsolute(c.asked));
        ASSERT_TRUE(wire) << c.asked;
        askedNames.insert(*wire);
    }
    testing::TempDir dir;
    dir.write("list.csv", testing::listOf(expected));

    const auto outcome = testing::runOvelund({"@" + responder.address("udp"), "-t5", "list.csv"}, dir.path());

    EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), testing::linesOf(expected), testing::reportOf(expected)));
    std::set<Bytes> seen;
    for (const auto& query : responder.queries()) {
        const auto message = dns::parseMessage(query.message);
        ASSERT_TRUE(message && message->questions.size() == 1);
        if (message->questions[0].type == dns::RecordType::A) seen.insert(message->questions[0].name);
    }
    EXPECT_EQ(seen, askedNames);
}

}  // namespace
}  // namespace ovelund
