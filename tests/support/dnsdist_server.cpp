#include "support/dnsdist_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "dns/message.h"
#include "dns/query.h"
#include "support/dnsdist_rules.h"
#include "support/raw_exchange.h"

namespace ovelund::testing {
namespace {

using namespace std::chrono_literals;

constexpr int startAttempts = 4;
constexpr auto startLimit = 10s;
constexpr auto probeLimit = 100ms;
constexpr auto stopLimit = 5s;

std::string listenerLines(const DnsdistOptions& options, std::uint16_t port)
{
    const std::string portText = std::to_string(port);
    std::string lines;
    if (options.udpListeners == 1) {
        lines += "addLocal(\"127.0.0.1:" + portText + "\")\n";
    } else {
        // Without reusePort a second bind of the same address would fail.
        for (int i = 0; i < options.udpListeners; ++i)
            lines += "addLocal(\"127.0.0.1:" + portText + "\", {reusePort=true})\n";
    }
    if (options.ipv6) lines += "addLocal(\"[::1]:" + portText + "\")\n";
    return lines;
}

std::string configuration(const DnsdistOptions& options, std::uint16_t port, const LoopbackResponder* backend)
{
    // Without this the server asks a public name for its security status.
    std::string text = "setSecurityPollSuffix(\"\")\n";
    if (options.udpBufferBytes > 0) {
        const std::string bytes = std::to_string(options.udpBufferBytes);
        text += "setUDPSocketBufferSizes(" + bytes + ", " + bytes + ")\n";
    }
    text += listenerLines(options, port);
    if (backend != nullptr) {
        // Marked up for good: no health-check queries reach the backend.
        text += "newServer({address=\"127.0.0.1:" + std::to_string(backend->port()) +
                "\", pool=\"backend\"}):setUp()\n";
    }
    // The server runs a maintenance function every second: it ends the server
    // once its parent, the test process, is gone, so that a crashed test
    // leaves no server behind.
    text += "local testProcess = " + std::to_string(::getpid()) + "\n";
    text += R"lua(function maintenance()
  local stat = io.open("/proc/self/stat")
  if not stat then return end
  local parent = tonumber(stat:read("*l"):match("^%d+ %b() %S+ (%d+)"))
  stat:close()
  if parent ~= testProcess then os.exit(1) end
end
)lua";
    text += dnsdistRules(backend != nullptr);
    return text;
}

bool answers(const ServerAddress& server)
{
    auto query = dns::buildQuery("v4.ovelund.test", dns::RecordType::A);
    if (!query) return false;
    auto reply = exchangeUdp(server, *query, probeLimit);
    if (!reply) return false;
    auto header = dns::parseHeader(*reply);
    return header && header->isResponse() && header->identifier == dns::parseHeader(*query)->identifier;
}

enum class Start { answering, portTaken, failed };

struct StartOutcome {
    Start start;
    std::string output;  // what the server wrote, when it did not start
};

StartOutcome awaitAnswers(ChildProcess& process, std::uint16_t port, bool ipv6)
{
    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    bool ipv4Answers = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // dnsdist reports every reason not to start as a fatal error and ends.
        if (process.waitForStandardError("Fatal", 0ms)) {
            auto outcome = process.wait(stopLimit);
            const bool taken = outcome.standardError.find("Address already in use") != std::string::npos;
            return {taken ? Start::portTaken : Start::failed, outcome.standardError};
        }
        ipv4Answers = ipv4Answers || answers({"127.0.0.1", port});
        if (ipv4Answers && (!ipv6 || answers({"::1", port}))) return {Start::answering, {}};
        std::this_thread::sleep_for(20ms);
    }
    process.sendSignal(SIGKILL);
    auto outcome = process.wait(stopLimit);
    return {Start::failed, "no answer within " + std::to_string(startLimit.count()) + " s\n" + outcome.standardError};
}

}  // namespace

Result<DnsdistServer> DnsdistServer::start(const DnsdistOptions& options)
{
    auto binary = findDnsdist();
    if (!binary) return fail("dnsdist is not installed (not found on PATH)");
    if (options.udpListeners < 1) return fail("dnsdist needs at least one UDP listener");

    try {
        auto directory = std::make_unique<TempDir>();
        std::unique_ptr<LoopbackResponder> backend;
        if (options.backend) {
            backend = std::make_unique<LoopbackResponder>("127.0.0.1", [](const ReceivedQuery& query) {
                auto answer = backendAnswer(query.message);
                return answer ? std::vector{ResponderAction::send(std::move(*answer))} : std::vector<ResponderAction>{};
            });
        }
        for (int attempt = 0; attempt < startAttempts; ++attempt) {
            auto port = reserveFreePort(options.ipv6);
            if (!port) return std::unexpected(wrap("pick a port for dnsdist", port.error()));
            const auto config = directory->write("dnsdist.conf", configuration(options, port->number(), backend.get()));
            // The shell makes way for dnsdist at once; it only sends dnsdist's
            // standard output, where its errors go, to standard error.
            auto process = std::make_unique<ChildProcess>(
                "/bin/sh",
                std::vector<std::string>{"-c", "exec \"$@\" >&2", "sh", *binary, "--supervised", "--disable-syslog",
                                         "-C", config.string()},
                directory->path());
            auto outcome = awaitAnswers(*process, port->number(), options.ipv6);
            if (outcome.start == Start::answering) {
                return DnsdistServer(std::move(directory), std::move(backend),
                                     std::make_unique<ReservedPort>(std::move(*port)), std::move(process));
            }
            if (outcome.start == Start::failed) return fail("dnsdist did not start: " + outcome.output);
        }
        return fail("dnsdist found every port it was given taken, " + std::to_string(startAttempts) + " times");
    } catch (const std::exception& error) {
        return fail(std::string("dnsdist could not be started: ") + error.what());
    }
}

DnsdistServer::~DnsdistServer()
{
    if (!process_) return;  // moved from
    process_->sendSignal(SIGTERM);
    process_->wait(stopLimit);  // SIGKILL after the limit
}

std::string DnsdistServer::address(std::string_view scheme, bool ipv6) const
{
    return std::string(scheme) + "://" + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port());
}

std::optional<std::string> findDnsdist()
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/sbin:/usr/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path directory(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        const auto candidate = directory / "dnsdist";
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace ovelund::testing
