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

void lookupEntry(data& entry, const Queries& queries, std::int64_t ipVersion)
{
    const std::string& host = entry.url;

    auto answers = queries.dnsLookup(host);
    if (!answers) {
        logLine("Can't finish DNS lookup for '" + host + "': " + answers.error().text());
        entry.asn = statusError;
        return;
    }
    if (answers->empty()) {
        logLine("Can't find IP for '" + host + "' in DNS record");
        entry.asn = statusUnresolved;
        return;
    }

    const std::string address = returnOneIP(*answers, ipVersion);
    auto queryName = reverseAddr(address);
    if (!queryName) {
        logLine("Can't reverse IP '" + address + "' for '" + host + "': " + queryName.error().text());
        entry.asn = statusError;
        return;
    }

    auto txtAnswers = queries.asnLookup(*queryName);
    if (!txtAnswers) {
        logLine("Can't find ASN for '" + host + "' with IP '" + address + "': " + txtAnswers.error().text());
        entry.asn = statusError;
        return;
    }
    const std::string_view word = asWord(*txtAnswers);
    if (word.empty()) {
        logLine("Can't find ASN for '" + host + "' with IP '" + address + "'");
        entry.asn = statusUndefined;
        return;
    }
    entry.asn = "AS" + std::string{word};
    logLine(entry.asn + "  " + host + "\n");
}

}  // namespace ovelund
