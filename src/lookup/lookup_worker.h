#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "files/entry.h"
#include "lookup/answer_views.h"

namespace ovelund {

// The two queries of one lookup: the resolver's in the tool, a test's own
// in the tests.
class Queries {
public:
    virtual ~Queries() = default;
    virtual Result<std::vector<dnsResponse>> dnsLookup(std::string_view name) const = 0;
    virtual Result<std::vector<dnsResponseTXT>> asnLookup(std::string_view name) const = 0;
};

// Looks up one entry: its address, the address's ASN query name, the TXT
// answer's AS word. Writes the outcome into `entry.asn` and logs exactly one
// line about it; never fails.
void lookupEntry(data& entry, const Queries& queries, std::int64_t ipVersion);

// The same lookup in its two halves, for callers that make the queries
// themselves. The first half either ends the lookup (outcome written and
// logged) or gives the TXT query to make next.
struct AsnQuery {
    std::string address;
    std::string name;
};
std::optional<AsnQuery> afterAddressLookup(data& entry, const Result<std::vector<dnsResponse>>& answers,
                                           std::int64_t ipVersion);
void afterAsnLookup(data& entry, const std::string& address, const Result<std::vector<dnsResponseTXT>>& answers);

}  // namespace ovelund
