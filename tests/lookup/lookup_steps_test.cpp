#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/row_log.h"
#include "lookup/lookup_steps.h"

namespace ovelund {
namespace {

using AddressAnswer = Result<std::vector<dnsResponse>>;
using TxtAnswer = Result<std::vector<dnsResponseTXT>>;

dnsResponse a(std::string address) { return dnsResponse{.A = std::move(address), .AAAA = {}}; }
dnsResponse aaaa(std::string address) { return dnsResponse{.A = {}, .AAAA = std::move(address)}; }
dnsResponse alias() { return dnsResponse{}; }
dnsResponseTXT txt(std::vector<std::string> texts) { return dnsResponseTXT{.Txt = std::move(texts)}; }

// The outcome counted for the one row logged, as its status word would
// read ("AS" for a found one), or "none" or "more than one".
std::string countedOutcome(const RowOutcomeCounts& counts)
{
    const std::pair<RowOutcome, std::string> words[] = {{RowOutcome::found, "AS"},
                                                        {RowOutcome::unresolved, "UNRESOLVED"},
                                                        {RowOutcome::undefined, "UNDEFINED"},
                                                        {RowOutcome::error, "ERROR"}};
    std::string counted = "none";
    std::uint64_t rows = 0;
    for (const auto& [outcome, word] : words) {
        if (counts.of(outcome) > 0) counted = word;
        rows += counts.of(outcome);
    }
    return rows > 1 ? "more than one" : counted;
}

TEST(LookupSteps, EachOutcomeWithItsOneLogLine)
{
    struct Case {
        std::string name;
        AddressAnswer address;
        TxtAnswer txt;
        std::int64_t ipVersion;
        std::string asn;
        std::string line;
        std::string txtName;
    };
    const std::string v4Name = "1.2.0.192.origin.asn.cymru.com.";
    const std::string one = "64500 | 192.0.2.0/24 | ZZ | test | 2020-01-01";
    const std::vector<Case> cases = {
        {"address query fails", std::unexpected(Error("can't resolve 'h.example': timed out")), std::vector<dnsResponseTXT>{}, 4, "ERROR",
         "Can't finish DNS lookup for 'h.example': can't resolve 'h.example': timed out\n", ""},
        {"no answer records", std::vector<dnsResponse>{}, std::vector<dnsResponseTXT>{}, 4, "UNRESOLVED",
         "Can't find IP for 'h.example' in DNS record\n", ""},
        {"alias only", std::vector{alias()}, std::vector<dnsResponseTXT>{}, 4, "ERROR",
         "Can't reverse IP '' for 'h.example': unrecognized address: \n", ""},
        {"AAAA only with +4", std::vector{aaaa("2001:db8::1")}, std::vector<dnsResponseTXT>{}, 4, "ERROR",
         "Can't reverse IP '' for 'h.example': unrecognized address: \n", ""},
        {"TXT query fails", std::vector{a("192.0.2.1")}, std::unexpected(Error("can't resolve 'x': refused")), 4,
         "ERROR", "Can't find ASN for 'h.example' with IP '192.0.2.1': can't resolve 'x': refused\n", v4Name},
        {"AS word before the space", std::vector{alias(), a("192.0.2.1")}, std::vector{txt({one, "9"})}, 4, "AS64500",
         "AS64500  h.example\n", v4Name},
        {"text without a space", std::vector{a("192.0.2.1")}, std::vector{txt({"64501"})}, 4, "AS64501",
         "AS64501  h.example\n", v4Name},
        {"empty text", std::vector{a("192.0.2.1")}, std::vector{txt({""})}, 4, "UNDEFINED",
         "Can't find ASN for 'h.example' with IP '192.0.2.1'\n", v4Name},
        {"text beginning with a space", std::vector{a("192.0.2.1")}, std::vector{txt({" 64500"})}, 4, "UNDEFINED",
         "Can't find ASN for 'h.example' with IP '192.0.2.1'\n", v4Name},
        {"no TXT answer", std::vector{a("192.0.2.1")}, std::vector<dnsResponseTXT>{}, 4, "UNDEFINED",
         "Can't find ASN for 'h.example' with IP '192.0.2.1'\n", v4Name},
        {"first TXT entry without texts", std::vector{a("192.0.2.1")}, std::vector{txt({}), txt({one})}, 4,
         "UNDEFINED", "Can't find ASN for 'h.example' with IP '192.0.2.1'\n", v4Name},
        {"IPv6 picks the AAAA", std::vector{a("192.0.2.1"), aaaa("2001:db8::1")}, std::vector{txt({"64502 | x"})}, 6,
         "AS64502", "AS64502  h.example\n",
         "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.origin6.asn.cymru.com."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntryList entries;
        ASSERT_TRUE(entries.append("h.example"));
        std::string txtName;
        RowOutcomeCounts counts;
        countRowsInto(&counts);
        ::testing::internal::CaptureStderr();
        if (auto next = afterAddressLookup(entries, 0, c.address, c.ipVersion)) {
            txtName = next->name;
            afterAsnLookup(entries, 0, next->address, c.txt);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        countRowsInto(nullptr);
        EXPECT_EQ(entries.asn(0), c.asn);
        EXPECT_EQ(countedOutcome(counts), c.asn.starts_with("AS") ? "AS" : c.asn);
        EXPECT_EQ(entries.url(0), "h.example");
        EXPECT_EQ(txtName, c.txtName);
    }
}

// What the list and the network give goes into the log line escaped, the
// message one line; the entry keeps the bytes for the report.
TEST(LookupSteps, OutsideTextStaysOnTheRowsOneLine)
{
    struct Case {
        std::string name;
        std::string host;
        AddressAnswer address;
        TxtAnswer txt;
        std::string asn;
        std::string line;
    };
    const std::string forged = "64001\n\x1b[2JAS9  forged.test";
    const std::vector<Case> cases = {
        {"a TXT word with a line feed and an escape sequence", "h.example", std::vector{a("192.0.2.1")},
         std::vector{txt({forged})}, "AS64001\n\x1b[2JAS9", R"(AS64001\n\x1b[2JAS9  h.example)" "\n"},
        {"a TXT word with a C1 control", "h.example", std::vector{a("192.0.2.1")},
         std::vector{txt({"64001\xc2\x9b" "2J"})}, "AS64001\xc2\x9b" "2J", R"(AS64001\u009b2J  h.example)" "\n"},
        {"a host name with a terminal title sequence", "h\x1b]0;owned\x07.example", std::vector{a("192.0.2.1")},
         std::vector{txt({"64500"})}, "AS64500", R"(AS64500  h\x1b]0;owned\a.example)" "\n"},
        {"a host name with a line feed, without an address", "a\nb", std::vector<dnsResponse>{},
         std::vector<dnsResponseTXT>{}, "UNRESOLVED", R"(Can't find IP for 'a\nb' in DNS record)" "\n"},
        {"an error text quoting a server's bytes", "h\r.example",
         std::unexpected(Error("server said \"\x1b[31m\"\r\n")), std::vector<dnsResponseTXT>{}, "ERROR",
         R"(Can't finish DNS lookup for 'h\r.example': server said "\x1b[31m"\r\n)" "\n"},
        {"an address that is not one", "h.example", std::vector{a("192.0.2.1\n")}, std::vector<dnsResponseTXT>{},
         "ERROR", R"(Can't reverse IP '192.0.2.1\n' for 'h.example': unrecognized address: 192.0.2.1\n)" "\n"},
        {"a TXT error text", "h.example", std::vector{a("192.0.2.1")}, std::unexpected(Error("bad\xff\n")), "ERROR",
         R"(Can't find ASN for 'h.example' with IP '192.0.2.1': bad\xff\n)" "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntryList entries;
        ASSERT_TRUE(entries.append(c.host));
        ::testing::internal::CaptureStderr();
        if (auto next = afterAddressLookup(entries, 0, c.address, 4)) afterAsnLookup(entries, 0, next->address, c.txt);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(entries.asn(0), c.asn);
        EXPECT_EQ(entries.url(0), c.host);
    }
}

}  // namespace
}  // namespace ovelund
