#include "support/dnsdist_rules.h"

#include <string_view>

#include "dns/message.h"
#include "dns/name.h"
#include "dns/record_type.h"
#include "dns/wire.h"
#include "lookup/asn_query_name.h"

namespace ovelund::testing {
namespace {

// dnsdist's actions answer by themselves, in order of the rules, the first
// that answers wins. SpoofAction answers only the types of its addresses and
// otherwise lets the next rule run; TCAction and DelayAction act over UDP
// only and let the next rule run too.
constexpr std::string_view helpers = R"lua(
local zone = "ovelund.test."
local empty = RCodeAction(DNSRCode.NOERROR)

local function answer(rule, addresses)
  if #addresses > 0 then addAction(rule, SpoofAction(addresses)) end
  addAction(rule, empty)
end
local function host(label, addresses) answer(QNameRule(label .. "." .. zone), addresses) end
-- A table of names matches them and every name below them.
local function below(label, addresses) answer({label .. "." .. zone}, addresses) end

-- The data of a TXT record: each string after its length byte.
local function strings(...)
  local data = ""
  for _, text in ipairs({...}) do data = data .. string.char(#text) .. text end
  return data
end

local function txtAt(name, data)
  if data then addAction(AndRule({QNameRule(name), QTypeRule(DNSQType.TXT)}), SpoofRawAction(data)) end
  addAction(QNameRule(name), empty)
end
)lua";

// The names that answer otherwise than by their addresses alone, ahead of
// the host rules, which would answer them first.
constexpr std::string_view namesWithRulesOfTheirOwn = R"lua(
addAction(QNameRule("alias." .. zone), SpoofCNAMEAction("dual." .. zone))
addAction(QNameRule("missing." .. zone), RCodeAction(DNSRCode.NXDOMAIN))
addAction(QNameRule("truncated." .. zone), TCAction())
addAction(QNameRule("drop." .. zone), DropAction())
addAction(QNameRule("slow." .. zone), DelayAction(slowAnswerDelay))
)lua";

constexpr std::string_view refuseTheRest = R"lua(
addAction(AllRule(), RCodeAction(DNSRCode.REFUSED))
)lua";

std::string luaString(std::string_view text)
{
    return "\"" + std::string(text) + "\"";  // the texts put here need no escapes
}

constexpr std::string_view aliasTarget = "dual.ovelund.test.";

// "\"a\", \"b\"": the texts as the arguments of a call or the items of a table.
std::string luaItems(const std::vector<std::string_view>& texts)
{
    std::string items;
    for (std::string_view text : texts) items += (items.empty() ? "" : ", ") + luaString(text);
    return items;
}

std::string hostRules()
{
    std::string rules;
    for (const TestHost& host : testHosts()) {
        rules += std::string(host.namesBelow ? "below(" : "host(") + luaString(host.label) + ", {" +
                 luaItems(host.addresses) + "})\n";
    }
    return rules;
}

std::string txtRules()
{
    std::string rules;
    for (const AsnRecord& record : asnRecords()) {
        auto name = reverseAddr(record.address);
        // Stops the server at its start, with the reason.
        if (!name) return "error(" + luaString(name.error().text()) + ")\n";
        const std::string data = record.strings ? "strings(" + luaItems(*record.strings) + ")" : "nil";
        rules += "txtAt(" + luaString(*name) + ", " + data + ")\n";
    }
    return rules;
}

}  // namespace

const std::vector<TestHost>& testHosts()
{
    static const std::vector<TestHost> hosts = {
        {"v4", {"192.0.2.1"}},
        {"v6", {"2001:db8::1"}},
        {"dual", {"192.0.2.2", "2001:db8::2"}},
        {"mapped", {"::ffff:192.0.2.1"}},
        {"nodata", {}},
        {"truncated", {"192.0.2.3", "2001:db8::3"}},
        {"slow", {"192.0.2.4", "2001:db8::4"}},
        {"txt-two", {"192.0.2.5", "2001:db8::5"}},
        {"txt-empty", {"192.0.2.6", "2001:db8::6"}},
        {"txt-space", {"192.0.2.7", "2001:db8::7"}},
        {"txt-word", {"192.0.2.8", "2001:db8::8"}},
        {"txt-none", {"192.0.2.9", "2001:db8::9"}},
        {"bench", {"192.0.2.100", "2001:db8::100"}, true},
    };
    return hosts;
}

const std::vector<AsnRecord>& asnRecords()
{
    static const std::vector<AsnRecord> records = {
        {"192.0.2.1", {{"64500 | 192.0.2.0/24 | ZZ | test | 2020-01-01"}}},
        {"2001:db8::1", {{"64501 | 2001:db8::/32 | ZZ | test | 2020-01-01"}}},
        {"192.0.2.2", {{"64502 | 192.0.2.0/24 | ZZ | test | 2020-01-01"}}},
        {"2001:db8::2", {{"64503 | 2001:db8::/32 | ZZ | test | 2020-01-01"}}},
        {"192.0.2.3", {{"64504 | 192.0.2.0/24 | ZZ | test | 2020-01-01"}}},
        {"2001:db8::3", {{"64505 | 2001:db8::/32 | ZZ | test | 2020-01-01"}}},
        {"192.0.2.4", {{"64506 | 192.0.2.0/24 | ZZ | test | 2020-01-01"}}},
        {"2001:db8::4", {{"64507 | 2001:db8::/32 | ZZ | test | 2020-01-01"}}},
        {"192.0.2.5", {{"64508 | 192.0.2.0/24 | ZZ | test", "2020-01-01"}}},
        {"2001:db8::5", {{"64509 | 2001:db8::/32 | ZZ | test", "2020-01-01"}}},
        {"192.0.2.6", {{""}}},
        {"2001:db8::6", {{""}}},
        {"192.0.2.7", {{" 64510 | 192.0.2.0/24 | ZZ | test | 2020-01-01"}}},
        {"2001:db8::7", {{" 64511 | 2001:db8::/32 | ZZ | test | 2020-01-01"}}},
        {"192.0.2.8", {{"64512"}}},
        {"2001:db8::8", {{"64513"}}},
        {"192.0.2.9", std::nullopt},
        {"2001:db8::9", std::nullopt},
        {"192.0.2.100", {{"64600 | 192.0.2.0/24 | ZZ | test | 2020-01-01"}}},
        {"2001:db8::100", {{"64601 | 2001:db8::/32 | ZZ | test | 2020-01-01"}}},
    };
    return records;
}

std::string dnsdistRules(bool withBackend)
{
    std::string rules = "local slowAnswerDelay = " + std::to_string(slowAnswerDelay.count()) + "\n";
    rules += helpers;
    if (withBackend) rules += "addAction(QNameRule(\"alias-a.\" .. zone), PoolAction(\"backend\"))\n";
    rules += namesWithRulesOfTheirOwn;
    rules += hostRules();
    rules += txtRules();
    rules += refuseTheRest;
    return rules;
}

std::optional<std::vector<std::uint8_t>> backendAnswer(std::span<const std::uint8_t> query)
{
    auto message = dns::parseMessage(query);
    if (!message || message->header.isResponse() || message->questions.size() != 1) return std::nullopt;
    const dns::Question& question = message->questions.front();

    auto aliasName = dns::encodeName("alias-a.ovelund.test.");
    auto targetName = dns::encodeName(aliasTarget);
    const bool ours = dns::sameNameIgnoringCase(question.name, *aliasName);

    struct Answer {
        const dns::Bytes& name;
        dns::RecordType type;
        dns::Bytes data;
    };
    std::vector<Answer> answers;
    if (ours) {
        answers.push_back({question.name, dns::RecordType::CNAME, *targetName});
        if (question.type == dns::RecordType::A) answers.push_back({*targetName, dns::RecordType::A, {192, 0, 2, 2}});
        if (question.type == dns::RecordType::AAAA)
            answers.push_back({*targetName, dns::RecordType::AAAA, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}});
    }

    constexpr std::uint16_t response = 0x8000;
    constexpr std::uint16_t recursionAvailable = 0x0080;
    constexpr std::uint16_t refused = 5;
    dns::Bytes reply;
    dns::appendU16(reply, message->header.identifier);
    // Opcode and RD as in the query.
    dns::appendU16(reply, static_cast<std::uint16_t>(response | (message->header.flags & 0x7900) | recursionAvailable |
                                                     (ours ? 0 : refused)));
    dns::appendU16(reply, 1);
    dns::appendU16(reply, static_cast<std::uint16_t>(answers.size()));
    dns::appendU16(reply, 0);
    dns::appendU16(reply, 0);
    reply.insert(reply.end(), question.name.begin(), question.name.end());
    dns::appendU16(reply, static_cast<std::uint16_t>(question.type));
    dns::appendU16(reply, question.questionClass);
    for (const Answer& answer : answers) {
        reply.insert(reply.end(), answer.name.begin(), answer.name.end());
        dns::appendU16(reply, static_cast<std::uint16_t>(answer.type));
        dns::appendU16(reply, dns::classIn);
        dns::appendU16(reply, 0);  // TTL, 60 seconds
        dns::appendU16(reply, 60);
        dns::appendU16(reply, static_cast<std::uint16_t>(answer.data.size()));
        reply.insert(reply.end(), answer.data.begin(), answer.data.end());
    }
    return reply;
}

}  // namespace ovelund::testing
