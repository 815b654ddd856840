#include "lookup/lookup_worker.h"

#include <string>

#include "base/log.h"
#include "lookup/asn_query_name.h"

namespace ovelund {

namespace {

// The part before the first space of the first text of the first answer;
// nothing later is looked at.
std::string_view asWord(const std::vector<dnsResponseTXT>& answers)
{
    if (answers.empty() || answers.front().Txt.empty()) return {};
    std::string_view text = answers.front().Txt.front();
    return text.substr(0, text.find(' '));
}

}  // namespace

std::optional<AsnQuery> afterAddressLookup(data& entry, const Result<std::vector<dnsResponse>>& answers,
                                           std::int64_t ipVersion)
{
    const std::string& host = entry.url;
    if (!answers) {
        logLine("Can't finish DNS lookup for '" + host + "': " + answers.error().text());
        entry.asn = statusError;
        return std::nullopt;
    }
    if (answers->empty()) {
        logLine("Can't find IP for '" + host + "' in DNS record");
        entry.asn = statusUnresolved;
        return std::nullopt;
    }

    std::string address = returnOneIP(*answers, ipVersion);
    auto queryName = reverseAddr(address);
    if (!queryName) {
        logLine("Can't reverse IP '" + address + "' for '" + host + "': " + queryName.error().text());
        entry.asn = statusError;
        return std::nullopt;
    }
    return AsnQuery{std::move(address), std::move(*queryName)};
}

void afterAsnLookup(data& entry, const std::string& address, const Result<std::vector<dnsResponseTXT>>& answers)
{
    const std::string& host = entry.url;
    if (!answers) {
        logLine("Can't find ASN for '" + host + "' with IP '" + address + "': " + answers.error().text());
        entry.asn = statusError;
        return;
    }
    const std::string_view word = asWord(*answers);
    if (word.empty()) {
        logLine("Can't find ASN for '" + host + "' with IP '" + address + "'");
        entry.asn = statusUndefined;
        return;
    }
    entry.asn = "AS" + std::string{word};
    logLine(entry.asn + "  " + host + "\n");
}

void lookupEntry(data& entry, const Queries& queries, std::int64_t ipVersion)
{
    if (auto next = afterAddressLookup(entry, queries.dnsLookup(entry.url), ipVersion)) {
        afterAsnLookup(entry, next->address, queries.asnLookup(next->name));
    }
}

}  // namespace ovelund
