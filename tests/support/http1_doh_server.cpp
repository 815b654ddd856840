#include "support/http1_doh_server.h"

#include <utility>
#include <vector>

namespace ovelund::testing {

Result<Http1DohServer> Http1DohServer::start(const CertificateAndKey& identity, const std::string& upstream,
                                             bool offerHttp2)
{
    auto python = findOnPath("python3");
    if (!python) return fail("python3 is not installed (not found on PATH)");
    std::vector<std::string> options;
    if (offerHttp2) options.emplace_back("--offer-h2");
    auto server = DohTestServer::start(*python, "http1_doh_server.py", identity, upstream, options);
    if (!server) return std::unexpected(server.error());
    return Http1DohServer(std::move(*server));
}

}  // namespace ovelund::testing
