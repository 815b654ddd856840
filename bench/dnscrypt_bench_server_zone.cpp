/*
 * Builds the bench zone's answers once from the test server's tables and then answers each query
 * by a lookup in them. Names and record data are kept in wire form, so that a query needs only
 * comparisons and a copy of the records it asks for. The reply path parses the query, finds the
 * records of its name, keeps those of the type asked, and repeats the header and question before
 * them. Nothing changes the tables after they are built, so the threads share one zone without a
 * lock.
 */
#include "dnscrypt_bench_server_zone.h"

#include <algorithm>
#include <string>

#include "base/ip_address.h"
#include "dns/name.h"
#include "lookup/asn_query_name.h"
#include "support/dnsdist_rules.h"

namespace ovelund::bench {
namespace {

constexpr std::string_view benchLabel = "bench";
constexpr std::string_view testZone = ".ovelund.test.";
constexpr std::uint16_t responseFlag = 0x8000;
// The four opcode bits (0x7800) and RD (0x0100), which a reply takes over from its query.
constexpr std::uint16_t opcodeAndRecursionDesired = 0x7900;
constexpr std::uint16_t recursionDesired = 0x0100;
constexpr std::uint16_t recursionAvailable = 0x0080;
constexpr std::uint16_t refused = 5;

Result<testing::AnswerRecord> addressRecord(std::string_view text)
{
    auto address = parseIpAddress(text);
    if (!address) return fail(std::string(text), address.error());
    if (address->isIpv4) {
        const Ipv4Bytes bytes = address->ipv4();
        return testing::AnswerRecord{dns::RecordType::A, {bytes.begin(), bytes.end()}};
    }
    return testing::AnswerRecord{dns::RecordType::AAAA, {address->bytes.begin(), address->bytes.end()}};
}

// The TXT name of an address and its records: the one TXT record of the
// table, or none.
Result<std::pair<dns::Bytes, std::vector<testing::AnswerRecord>>> asnName(std::string_view address)
{
    const auto& records = testing::asnRecords();
    const auto found = std::ranges::find(records, address, &testing::AsnRecord::address);
    if (found == records.end()) return fail("no TXT record for " + std::string(address));
    auto text = reverseAddr(address);
    if (!text) return fail(std::string(address), text.error());
    auto name = dns::encodeName(*text);
    if (!name) return fail(*text, name.error());
    std::vector<testing::AnswerRecord> answers;
    // An entry without strings still yields a name with no records, which is answered with an
    // empty NOERROR instead of REFUSED.
    if (found->strings) {
        testing::AnswerRecord txt{dns::RecordType::TXT, {}};
        for (std::string_view string : *found->strings) {
            // Each string follows its length in one byte, so it may have at most 255 bytes: "ab"
            // becomes 02 61 62.
            txt.data.push_back(static_cast<std::uint8_t>(string.size()));
            txt.data.insert(txt.data.end(), string.begin(), string.end());
        }
        answers.push_back(std::move(txt));
    }
    return std::pair{std::move(*name), std::move(answers)};
}

}  // namespace

Result<BenchZone> BenchZone::make()
{
    const auto& hosts = testing::testHosts();
    const auto bench = std::ranges::find(hosts, benchLabel, &testing::TestHost::label);
    // recordsOf answers names below the zone as the zone itself, so an entry that does not cover
    // them is an error here.
    if (bench == hosts.end() || !bench->namesBelow) return fail("the test table has no bench zone");
    BenchZone zone;
    auto name = dns::encodeName(std::string(benchLabel) + std::string(testZone));
    if (!name) return fail("the bench zone", name.error());
    zone.hosts_.name = std::move(*name);
    for (std::string_view address : bench->addresses) {
        auto record = addressRecord(address);
        if (!record) return fail("the bench zone", record.error());
        zone.hosts_.records.push_back(std::move(*record));
        auto asn = asnName(address);
        if (!asn) return fail("the bench zone", asn.error());
        zone.asnNames_.push_back({std::move(asn->first), std::move(asn->second)});
    }
    return zone;
}

// Null means a name that is not served (REFUSED); a pointer to an empty list means a known name
// without records (NOERROR). The TXT names match only as a whole. For the zone, each step skips a
// length byte and its label: a.bench.ovelund.test fails at offset 0 and matches at offset 2.
const std::vector<testing::AnswerRecord>* BenchZone::recordsOf(std::span<const std::uint8_t> name) const
{
    for (const Name& asn : asnNames_)
        if (dns::sameNameIgnoringCase(name, asn.name)) return &asn.records;
    // The zone's name itself or a name below it, label by label.
    for (std::size_t offset = 0; offset < name.size() && name[offset] != 0; offset += name[offset] + 1u) {
        if (dns::sameNameIgnoringCase(name.subspan(offset), hosts_.name)) return &hosts_.records;
    }
    return nullptr;
}

dns::Bytes questionAlone(std::span<const std::uint8_t> query, const dns::Question& question)
{
    // Made at its full size first: growing it from the header makes g++ 12
    // under -O2 see a copy past its end that cannot happen.
    constexpr std::size_t typeAndClass = 4;
    // The query must have parsed already, since its header is copied without a length check. For
    // bench.ovelund.test this is 12 + 20 + 4 = 36 bytes.
    dns::Bytes asked(dns::headerSize + question.name.size() + typeAndClass);
    const auto afterHeader = std::copy_n(query.begin(), dns::headerSize, asked.begin());
    const auto afterName = std::ranges::copy(question.name, afterHeader).out;
    const auto type = static_cast<std::uint16_t>(question.type);
    afterName[0] = static_cast<std::uint8_t>(type >> 8);
    afterName[1] = static_cast<std::uint8_t>(type & 0xff);
    afterName[2] = static_cast<std::uint8_t>(question.questionClass >> 8);
    afterName[3] = static_cast<std::uint8_t>(question.questionClass & 0xff);
    return asked;
}

std::optional<dns::Bytes> BenchZone::reply(std::span<const std::uint8_t> query, std::size_t largest) const
{
    auto message = dns::parseMessage(query);
    if (!message || message->header.isResponse() || message->questions.size() != 1) return std::nullopt;
    const dns::Question& question = message->questions.front();
    const auto* records = recordsOf(question.name);
    std::vector<testing::AnswerRecord> answers;
    if (records) std::ranges::copy_if(*records, std::back_inserter(answers), [&](const testing::AnswerRecord& record) {
        return record.type == question.type;
    });
    // RA as RD, as dnsdist sets it.
    const std::uint16_t queryFlags = message->header.flags;
    // A query with flags 0x0100 gets 0x8180 for a known name and 0x8185 for any other.
    const auto flags = static_cast<std::uint16_t>(responseFlag | (queryFlags & opcodeAndRecursionDesired) |
                                                  ((queryFlags & recursionDesired) != 0 ? recursionAvailable : 0) |
                                                  (records ? 0 : refused));
    const dns::Bytes asked = questionAlone(query, question);
    dns::Bytes reply = testing::replyTo(asked, answers, flags);
    // DNSCrypt passes a limit taken from the query's size: a datagram of 512 bytes less 48 of
    // overhead leaves 464, cut to 448 in whole blocks, less one byte for padding, so 447.
    if (reply.size() <= largest) return reply;
    return testing::replyTo(asked, {}, static_cast<std::uint16_t>(flags | testing::truncatedFlag));
}

}  // namespace ovelund::bench
