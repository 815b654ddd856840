#include "session/https/doh_target.h"

namespace ovelund::session {
namespace {

std::string hostInUrl(const dns::ServerAddress& server)
{
    const bool ipv6 = server.literal && !server.literal->isIpv4;
    return ipv6 ? "[" + server.host + "]" : server.host;
}

// "host:port:192.0.2.1,[2001:db8::1]": libcurl takes these as the host's
// only addresses instead of looking it up itself.
std::string resolveLine(const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints)
{
    std::string line = server.host + ":" + std::to_string(server.port) + ":";
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const IpAddress& address = endpoints[i].address;
        if (i > 0) line += ',';
        line += address.isIpv4 ? formatIpv4(address.ipv4()) : "[" + formatIpv6(address.bytes) + "]";
    }
    return line;
}

}  // namespace

Result<DohTarget> DohTarget::make(const dns::ServerAddress& server, const std::vector<net::Endpoint>& endpoints,
                                  const tls::TrustedRoots& roots)
{
    DohTarget target(server, roots);
    target.urlBeforeQuery_ = "https://" + hostInUrl(server) + ":" + std::to_string(server.port) +
                             (server.path.empty() ? "/" : server.path) + "?dns=";
    if (auto added = appendLine(target.headers_, "Accept: application/dns-message"); !added) {
        return std::unexpected(added.error());
    }
    if (!server.literal) {
        if (endpoints.empty()) return fail("resolving hostname: " + server.host + ": no address");
        if (auto added = appendLine(target.addresses_, resolveLine(server, endpoints)); !added) {
            return std::unexpected(added.error());
        }
    }
    return target;
}

}  // namespace ovelund::session
