#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lookup/lookup_worker.h"

namespace ovelund {
namespace {

using AddressAnswer = Result<std::vector<dnsResponse>>;
using TxtAnswer = Result<std::vector<dnsResponseTXT>>;

// Answers with what the case gives and remembers the TXT query name.
class ScriptedQueries : public Queries {
public:
    ScriptedQueries(AddressAnswer address, TxtAnswer txt) : address_(std::move(address)), txt_(std::move(txt)) {}

    AddressAnswer dnsLookup(std::string_view) const override { return address_; }
    TxtAnswer asnLookup(std::string_view name) const override
    {
        txtName = name;
        return txt_;
    }

    mutable std::string txtName;

private:
    AddressAnswer address_;
    TxtAnswer txt_;
};

dnsResponse a(std::string address) { return dnsResponse{.A = std::move(address), .AAAA = {}}; }
dnsResponse aaaa(std::string address) { return dnsResponse{.A = {}, .AAAA = std::move(address)}; }
dnsResponse alias() { return dnsResponse{}; }
dnsResponseTXT txt(std::vector<std::string> texts) { return dnsResponseTXT{.Txt = std::move(texts)}; }

TEST(LookupWorker, EachOutcomeWithItsOneLogLine)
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
        ScriptedQueries queries(c.address, c.txt);
        data entry{std::string{statusUnchecked}, "h.example"};
        ::testing::internal::CaptureStderr();
        lookupEntry(entry, queries, c.ipVersion);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(entry.asn, c.asn);
        EXPECT_EQ(entry.url, "h.example");
        EXPECT_EQ(queries.txtName, c.txtName);
    }
}

}  // namespace
}  // namespace ovelund
