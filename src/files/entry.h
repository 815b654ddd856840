#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovelund {

// The outcomes an entry's `asn` can hold besides "AS<number>".
inline constexpr std::string_view statusUnchecked = "UNCHECKED";
inline constexpr std::string_view statusError = "ERROR";
inline constexpr std::string_view statusUnresolved = "UNRESOLVED";
inline constexpr std::string_view statusUndefined = "UNDEFINED";

// One entry of the list: the outcome and the host name taken from its row.
struct data {
    std::string asn{statusUnchecked};
    std::string url;
};

using EntryList = std::vector<data>;

}  // namespace ovelund
