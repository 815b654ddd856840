#include "net/endpoint.h"

namespace ovelund::net {

std::string endpointText(const Endpoint& endpoint)
{
    std::string text;
    if (endpoint.address.isIpv4) {
        text = formatIpv4(endpoint.address.ipv4());
    } else if (isIpv4Mapped(endpoint.address.bytes)) {
        // The address formatter writes these in dotted form alone, which
        // would hide that they are reached over IPv6.
        text = "[::ffff:" + formatIpv4(endpoint.address.ipv4()) + "]";
    } else {
        text = "[" + formatIpv6(endpoint.address.bytes) + "]";
    }
    text += ':';
    text += std::to_string(endpoint.port);
    return text;
}

}  // namespace ovelund::net
