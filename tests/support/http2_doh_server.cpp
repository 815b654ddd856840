#include "support/http2_doh_server.h"

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace ovelund::testing {
namespace {

// Where Debian's python3-h2 is installed for; a python3 found first on
// PATH may be another one.
constexpr const char* systemPython = "/usr/bin/python3";

void addOption(std::vector<std::string>& options, const char* name, const std::optional<int>& value)
{
    if (!value) return;
    options.emplace_back(name);
    options.push_back(std::to_string(*value));
}

void addOption(std::vector<std::string>& options, const char* name, const std::string& value)
{
    if (value.empty()) return;
    options.emplace_back(name);
    options.push_back(value);
}

}  // namespace

std::optional<std::string> Http2DohServer::unavailable()
{
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (!std::filesystem::exists(systemPython)) return std::string(systemPython) + " is not installed";
        ChildProcess check(systemPython, {"-c", "import h2"}, std::filesystem::temp_directory_path());
        if (check.wait(std::chrono::seconds(20)).exitStatus != 0) return "python3-h2 is not installed";
        return std::nullopt;
    }();
    return reason;
}

Result<Http2DohServer> Http2DohServer::start(const CertificateAndKey& identity, const std::string& upstream,
                                             const Http2Behaviour& behaviour)
{
    if (auto reason = unavailable()) return fail(*reason);
    std::vector<std::string> options;
    addOption(options, "--goaway-after", behaviour.goawayAfter);
    addOption(options, "--close-after", behaviour.closeAfter);
    addOption(options, "--cut-after", behaviour.cutAfter);
    addOption(options, "--reset-on", behaviour.resetOn);
    addOption(options, "--goaway-on", behaviour.goawayOn);
    addOption(options, "--close-on", behaviour.closeOn);
    auto server = DohTestServer::start(systemPython, "http2_doh_server.py", identity, upstream, options);
    if (!server) return std::unexpected(server.error());
    return Http2DohServer(std::move(*server));
}

}  // namespace ovelund::testing
