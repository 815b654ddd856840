#include "support/closing_dns_server.h"

#include <utility>
#include <vector>

#include "support/http2_doh_server.h"

namespace ovelund::testing {
namespace {

// Where Debian's python3-h2 is installed for.
constexpr const char* systemPython = "/usr/bin/python3";

}  // namespace

std::optional<std::string> ClosingDnsServer::unavailable() { return Http2DohServer::unavailable(); }

Result<ClosingDnsServer> ClosingDnsServer::start(StreamTransport transport, const CertificateAndKey& identity,
                                                 const std::string& upstream, const ClosingBehaviour& behaviour)
{
    if (auto reason = unavailable()) return fail(*reason);
    const char* names[] = {"tcp", "tls", "https"};
    std::vector<std::string> options{"--transport", names[static_cast<int>(transport)]};
    if (behaviour.oneSlowAnswer) {
        options.insert(options.end(), {"--one-slow-answer", std::to_string(behaviour.oneSlowAnswer->count())});
    }
    if (behaviour.closeWaitingAfter) {
        options.insert(options.end(), {"--close-waiting-after", std::to_string(behaviour.closeWaitingAfter->count()),
                                       "--while-open-over", std::to_string(behaviour.whileOpenOver)});
    }
    auto server = DohTestServer::start(systemPython, "closing_dns_server.py", identity, upstream, options);
    if (!server) return std::unexpected(server.error());
    return ClosingDnsServer(std::move(*server), transport);
}

std::string ClosingDnsServer::resolver() const
{
    switch (transport_) {
    case StreamTransport::tcp:
        return "tcp://127.0.0.1:" + std::to_string(port());
    case StreamTransport::tls:
        return "tls://127.0.0.1:" + std::to_string(port());
    case StreamTransport::https:
        break;
    }
    return address();
}

std::size_t ClosingDnsServer::closedWaiting() const { return recordLines("closed waiting"); }

}  // namespace ovelund::testing
