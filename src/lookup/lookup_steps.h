#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "files/entry_list.h"
#include "lookup/answer_views.h"

namespace ovelund {

// One row's lookup in its two steps, between which the caller makes the
// queries: the address answer either ends the lookup (outcome written and
// logged) or gives the TXT query to make next; the TXT answer ends it.
// Each lookup writes its entry's outcome once and logs exactly one line.
struct AsnQuery {
    std::string address;
    std::string name;
};
std::optional<AsnQuery> afterAddressLookup(EntryList& entries, std::size_t index,
                                           const Result<std::vector<dnsResponse>>& answers, std::int64_t ipVersion);
void afterAsnLookup(EntryList& entries, std::size_t index, const std::string& address,
                    const Result<std::vector<dnsResponseTXT>>& answers);

}  // namespace ovelund
