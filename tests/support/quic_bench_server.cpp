/*
 * Starts the bench server program as a child process and learns from its standard output where it
 * listens and which CA file it uses. start fills the port and path fields that the header's
 * address methods read, so those are meaningful only on an object that start returned. stop ends
 * the child with SIGTERM and hands over its collected output.
 */
#include "support/quic_bench_server.h"

#include <csignal>
#include <filesystem>
#include <sstream>

#include "base/parse_int.h"

namespace ovelund::testing {
namespace {

const std::string program = OVELUND_QUIC_BENCH_SERVER;

}  // namespace

std::optional<std::string> QuicBenchServer::unavailable()
{
    if (std::filesystem::exists(program)) return std::nullopt;
    return program + " was not built";
}

Result<std::unique_ptr<QuicBenchServer>> QuicBenchServer::start(int threads)
{
    if (auto reason = unavailable()) return fail(*reason);
    std::unique_ptr<QuicBenchServer> server(new QuicBenchServer(std::make_unique<ChildProcess>(
        program, std::vector<std::string>{std::to_string(threads)}, std::filesystem::temp_directory_path())));
    // The last line of its announcement, which comes in one write.
    const auto announced = server->process_->waitForStandardOutput("\nca ");
    if (!announced) return fail("the QUIC bench server did not start: " + server->stop().standardError);
    std::istringstream lines(*announced);
    std::string key;
    std::string value;
    // Words are read in pairs, so neither a key nor a value may hold a space. Pairs with other
    // keys are passed over.
    while (lines >> key >> value) {
        if (key == "ca") server->caFile_ = value;
        if (key != "doq" && key != "h3") continue;
        auto port = parseInt(value);
        // The range check keeps the cast below from wrapping: 65537 would otherwise become port 1.
        if (!port || *port < 1 || *port > 65535) return fail("the QUIC bench server announced port " + value);
        (key == "doq" ? server->doqPort_ : server->h3Port_) = static_cast<std::uint16_t>(*port);
    }
    return server;
}

ProcessOutcome QuicBenchServer::stop()
{
    process_->sendSignal(SIGTERM);
    return process_->wait(std::chrono::seconds(10));
}

}  // namespace ovelund::testing
