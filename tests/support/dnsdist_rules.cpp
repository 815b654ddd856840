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

local function host(label, addresses)
  local name = QNameRule(label .. "." .. zone)
  if #addresses > 0 then addAction(name, SpoofAction(addresses)) end
  addAction(name, empty)
end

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

-- 192.0.2.n and 2001:db8::<hex> written in reversed label form.
local function txt4(n, data) txtAt(n .. ".2.0.192" .. asnZoneV4, data) end
local function txt6(hex, data)
  local digits = "20010db8" .. string.rep("0", 24 - #hex) .. hex
  txtAt(digits:reverse():gsub(".", "%0."):sub(1, -2) .. asnZoneV6, data)
end

local v4prefix = " | 192.0.2.0/24 | ZZ | test | 2020-01-01"
local v6prefix = " | 2001:db8::/32 | ZZ | test | 2020-01-01"
)lua";

constexpr std::string_view hosts = R"lua(
host("v4", {"192.0.2.1"})
host("v6", {"2001:db8::1"})
host("dual", {"192.0.2.2", "2001:db8::2"})
host("mapped", {"::ffff:192.0.2.1"})
addAction(QNameRule("alias." .. zone), SpoofCNAMEAction("dual." .. zone))
addAction(QNameRule("missing." .. zone), RCodeAction(DNSRCode.NXDOMAIN))
host("nodata", {})
addAction(QNameRule("truncated." .. zone), TCAction())
host("truncated", {"192.0.2.3", "2001:db8::3"})
addAction(QNameRule("drop." .. zone), DropAction())
addAction(QNameRule("slow." .. zone), DelayAction(slowAnswerDelay))
host("slow", {"192.0.2.4", "2001:db8::4"})
host("txt-two", {"192.0.2.5", "2001:db8::5"})
host("txt-empty", {"192.0.2.6", "2001:db8::6"})
host("txt-space", {"192.0.2.7", "2001:db8::7"})
host("txt-word", {"192.0.2.8", "2001:db8::8"})
host("txt-none", {"192.0.2.9", "2001:db8::9"})
addAction({"bench." .. zone}, SpoofAction({"192.0.2.100", "2001:db8::100"}))
addAction({"bench." .. zone}, empty)

txt4(1, strings("64500" .. v4prefix))
txt6("1", strings("64501" .. v6prefix))
txt4(2, strings("64502" .. v4prefix))
txt6("2", strings("64503" .. v6prefix))
txt4(3, strings("64504" .. v4prefix))
txt6("3", strings("64505" .. v6prefix))
txt4(4, strings("64506" .. v4prefix))
txt6("4", strings("64507" .. v6prefix))
txt4(5, strings("64508 | 192.0.2.0/24 | ZZ | test", "2020-01-01"))
txt6("5", strings("64509 | 2001:db8::/32 | ZZ | test", "2020-01-01"))
txt4(6, strings(""))
txt6("6", strings(""))
txt4(7, strings(" 64510" .. v4prefix))
txt6("7", strings(" 64511" .. v6prefix))
txt4(8, strings("64512"))
txt6("8", strings("64513"))
txt4(9, nil)
txt6("9", nil)
txt4(100, strings("64600" .. v4prefix))
txt6("100", strings("64601" .. v6prefix))
)lua";

constexpr std::string_view refuseTheRest = R"lua(
addAction(AllRule(), RCodeAction(DNSRCode.REFUSED))
)lua";

std::string luaString(std::string_view text)
{
    return "\"" + std::string(text) + "\"";  // the texts put here need no escapes
}

constexpr std::string_view aliasTarget = "dual.ovelund.test.";

}  // namespace

std::string dnsdistRules(bool withBackend)
{
    std::string rules = "local asnZoneV4 = " + luaString(asnZoneV4) + "\n";
    rules += "local asnZoneV6 = " + luaString(asnZoneV6) + "\n";
    rules += "local slowAnswerDelay = " + std::to_string(slowAnswerDelay.count()) + "\n";
    rules += helpers;
    if (withBackend) rules += "addAction(QNameRule(\"alias-a.\" .. zone), PoolAction(\"backend\"))\n";
    rules += hosts;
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
