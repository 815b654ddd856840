#include "lookup/lookup_steps.h"

#include <string>

#include "base/log_text.h"
#include "base/row_log.h"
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

// Host names come from the list; addresses, AS words and the servers' data
// that error texts quote come from the network: each goes into its line
// through logText, so that a row's message stays one line and shows no
// terminal control.
std::optional<AsnQuery> afterAddressLookup(EntryList& entries, std::size_t index,
                                           const Result<std::vector<dnsResponse>>& answers, std::int64_t ipVersion)
{
    const std::string_view host = entries.url(index);
    if (!answers) {
        logRowLine(RowOutcome::error,
                   "Can't finish DNS lookup for '" + logText(host) + "': " + logText(answers.error().text()));
        entries.setStatus(index, EntryStatus::error);
        return std::nullopt;
    }
    if (answers->empty()) {
        logRowLine(RowOutcome::unresolved, "Can't find IP for '" + logText(host) + "' in DNS record");
        entries.setStatus(index, EntryStatus::unresolved);
        return std::nullopt;
    }

    std::string address = returnOneIP(*answers, ipVersion);
    auto queryName = reverseAddr(address);
    if (!queryName) {
        logRowLine(RowOutcome::error, "Can't reverse IP '" + logText(address) + "' for '" + logText(host) +
                                          "': " + logText(queryName.error().text()));
        entries.setStatus(index, EntryStatus::error);
        return std::nullopt;
    }
    return AsnQuery{std::move(address), std::move(*queryName)};
}

void afterAsnLookup(EntryList& entries, std::size_t index, const std::string& address,
                    const Result<std::vector<dnsResponseTXT>>& answers)
{
    const std::string_view host = entries.url(index);
    if (!answers) {
        logRowLine(RowOutcome::error, "Can't find ASN for '" + logText(host) + "' with IP '" + logText(address) +
                                          "': " + logText(answers.error().text()));
        entries.setStatus(index, EntryStatus::error);
        return;
    }
    const std::string_view word = asWord(*answers);
    if (word.empty()) {
        logRowLine(RowOutcome::undefined,
                   "Can't find ASN for '" + logText(host) + "' with IP '" + logText(address) + "'");
        entries.setStatus(index, EntryStatus::undefined);
        return;
    }
    entries.setAsWord(index, word);
    logRowLine(RowOutcome::found, logText("AS" + std::string{word}) + "  " + logText(host) + "\n");
}

}  // namespace ovelund
