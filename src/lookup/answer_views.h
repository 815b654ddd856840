#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "dns/message.h"

namespace ovelund {

// One answer record of an address reply: the address text of an A or AAAA
// record, empty for every other type.
struct dnsResponse {
    std::string A;
    std::string AAAA;
};

// One answer record of a TXT reply: the character-strings (as bytes) of a
// TXT, SPF, AVC or RESINFO record, in order; empty for every other type.
struct dnsResponseTXT {
    std::vector<std::string> Txt;
};

// One entry per answer record, in the reply's order. Errors read
// "can't unmarshal json: <cause>".
Result<std::vector<dnsResponse>> addressAnswers(const dns::Message& reply);

// As addressAnswers; an RP record, whose data is one text rather than a list
// of strings, fails the whole view.
Result<std::vector<dnsResponseTXT>> txtAnswers(const dns::Message& reply);

// The first non-empty A (ipVersion 4) or AAAA (ipVersion 6) text; empty when
// there is none, and for any other ipVersion.
std::string returnOneIP(const std::vector<dnsResponse>& answers, std::int64_t ipVersion);

}  // namespace ovelund
