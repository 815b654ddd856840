#include "support/server_start.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include "dns/message.h"
#include "dns/query.h"

namespace ovelund::testing {

using namespace std::chrono_literals;

bool answersOverUdp(const ServerAddress& server)
{
    auto query = dns::buildQuery("v4.ovelund.test", dns::RecordType::A);
    if (!query) return false;
    auto reply = exchangeUdp(server, *query, serverProbeLimit);
    if (!reply) return false;
    auto header = dns::parseHeader(*reply);
    return header && header->isResponse() && header->identifier == dns::parseHeader(*query)->identifier;
}

StartOutcome awaitServerStart(ChildProcess& process, std::string_view fatalMarker,
                              std::vector<ServerAddress> answering, std::vector<ServerAddress> listening)
{
    const auto deadline = std::chrono::steady_clock::now() + serverStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.waitForStandardError(std::string(fatalMarker), 0ms)) {
            auto outcome = process.wait(serverStopLimit);
            // The servers write the system's reason in either case.
            const bool taken = outcome.standardError.find("ddress already in use") != std::string::npos;
            return {taken ? Start::portTaken : Start::failed, outcome.standardError};
        }
        std::erase_if(answering, answersOverUdp);
        std::erase_if(listening, [](const ServerAddress& listener) { return acceptsConnections(listener, serverProbeLimit); });
        if (answering.empty() && listening.empty()) return {Start::answering, {}};
        std::this_thread::sleep_for(20ms);
    }
    process.sendSignal(SIGKILL);
    auto outcome = process.wait(serverStopLimit);
    return {Start::failed,
            "no answer within " + std::to_string(serverStartLimit.count()) + " s\n" + outcome.standardError};
}

}  // namespace ovelund::testing
