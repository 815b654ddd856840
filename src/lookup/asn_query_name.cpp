#include "lookup/asn_query_name.h"

#include "base/ip_address.h"

namespace ovelund {

Result<std::string> reverseAddr(std::string_view address)
{
    const auto parsed = parseIpAddress(address);
    if (!parsed) return fail("unrecognized address: " + std::string(address));

    std::string name;
    if (parsed->holdsIpv4()) {
        const Ipv4Bytes v4 = parsed->ipv4();
        name = formatIpv4({v4[3], v4[2], v4[1], v4[0]});
        name += asnZoneV4;
        return name;
    }

    constexpr std::string_view hexDigits = "0123456789abcdef";
    name.reserve(63 + asnZoneV6.size());
    for (auto byte = parsed->bytes.rbegin(); byte != parsed->bytes.rend(); ++byte) {
        if (!name.empty()) name += '.';
        name += hexDigits[*byte & 0xf];
        name += '.';
        name += hexDigits[*byte >> 4];
    }
    name += asnZoneV6;
    return name;
}

}  // namespace ovelund
