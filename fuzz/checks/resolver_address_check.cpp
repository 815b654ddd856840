#include <string>

#include "app/resolver_address.h"
#include "base/quote.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "dns/server_address.h"

namespace ovelund::fuzz {
namespace {

std::string describe(const dns::ServerAddress& server)
{
    return "scheme " + std::to_string(static_cast<int>(server.scheme)) + " " + dns::serverText(server);
}

}  // namespace

// For every resolver argument that is normalised and then read as a server
// address, the normal form normalises to itself and reads as the same
// server: same scheme, host and port.
Status checkResolverAddress(std::span<const std::uint8_t> input)
{
    const std::string_view argument = asText(input);
    const auto normal = processDNSAddr(argument);
    if (!normal) return {};
    (void)displayedResolver(*normal);
    const auto server = dns::parseServerAddress(*normal);
    if (!server) return {};

    const std::string context = "resolver " + quote(argument) + " normalised to " + quote(*normal);
    const auto again = processDNSAddr(*normal);
    if (!again) return fail(context + ": normalising it again fails: " + again.error().text());
    const auto serverAgain = dns::parseServerAddress(*again);
    if (!serverAgain) {
        return fail(context + ", then to " + quote(*again) + ", which reads as no server: " +
                    serverAgain.error().text());
    }
    if (serverAgain->scheme != server->scheme || serverAgain->host != server->host ||
        serverAgain->port != server->port) {
        return fail(context + ", then to " + quote(*again) + ": the server changes from " + describe(*server) +
                    " to " + describe(*serverAgain));
    }
    if (*again != *normal) return fail(context + ": normalising it again gives " + quote(*again));
    return {};
}

}  // namespace ovelund::fuzz
