/*
 * Runs a Python DNS over HTTPS server script as a child process and reads back what it recorded.
 * Starting tries port after port until the script reports on standard error that it is listening;
 * the object then owns the directory, the port and the process. The script and this code share
 * just the record file in that directory: the script is told its path, and each query method reads
 * it anew, so results grow while the server runs.
 */
#include "support/doh_test_server.h"

#include <chrono>
#include <exception>
#include <sstream>
#include <utility>

namespace ovelund::testing {
namespace {

using namespace std::chrono_literals;

constexpr int startAttempts = 4;
constexpr auto startLimit = 10s;
constexpr auto stopLimit = 5s;
constexpr std::string_view recordName = "requests.txt";

// Two digits make one byte, so "0a1f" gives 10 and 31. An odd digit at the end is dropped, and
// empty input gives no bytes. std::stoi throws when a pair doesn't start with a number.
std::vector<std::uint8_t> bytesOfHex(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return bytes;
}

}  // namespace

Result<DohTestServer> DohTestServer::start(const std::string& python, std::string_view script,
                                           const CertificateAndKey& identity, const std::string& upstream,
                                           const std::vector<std::string>& options)
{
    const std::string path = std::string(OVELUND_TEST_SUPPORT_DIR) + "/" + std::string(script);

    // What throws in here, such as a failing allocation, becomes an error result, so callers have
    // one kind of failure to handle.
    try {
        auto directory = std::make_unique<TempDir>();
        // The directory is made once and serves every attempt, while port and process are new each
        // time round and gone before the next.
        for (int attempt = 0; attempt < startAttempts; ++attempt) {
            auto port = reserveFreePort(false);
            if (!port) return fail("pick a port for " + std::string(script), port.error());
            std::vector<std::string> arguments{path,
                                               "--port",
                                               std::to_string(port->number()),
                                               "--cert",
                                               identity.certificate.string(),
                                               "--key",
                                               identity.key.string(),
                                               "--upstream",
                                               upstream,
                                               "--record",
                                               (directory->path() / recordName).string()};
            arguments.insert(arguments.end(), options.begin(), options.end());
            auto process = std::make_unique<ChildProcess>(python, arguments, directory->path());
            if (process->waitForStandardError("listening", startLimit)) {
                return DohTestServer(std::move(directory), std::make_unique<ReservedPort>(std::move(*port)),
                                     std::move(process));
            }
            auto outcome = process->wait(stopLimit);
            // Only a taken port is worth another attempt, since a new one may be free. After any
            // other failure the script's own error output is returned at once.
            if (outcome.standardError.find("Address already in use") == std::string::npos) {
                return fail(std::string(script) + " did not start: " + outcome.standardError);
            }
        }
        return fail(std::string(script) + " found every port it was given taken, " + std::to_string(startAttempts) +
                    " times");
    } catch (const std::exception& error) {
        return fail(std::string(script) + " could not be started: " + error.what());
    }
}

std::string DohTestServer::address(std::string_view path) const
{
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::string DohTestServer::record() const
{
    return readFile(directory_->path() / recordName);
}

// A request is a run of "key value" lines closed by "end", which stores it and starts an empty
// one. A request whose "end" isn't written yet is therefore left out. Lines with other keys, such
// as "connection", are passed over.
std::vector<RecordedRequest> DohTestServer::requests() const
{
    std::vector<RecordedRequest> requests;
    std::istringstream lines(record());
    RecordedRequest request;
    for (std::string line; std::getline(lines, line);) {
        // Only the first space splits, so "header accept: text/plain" gives the key "header" and
        // the value "accept: text/plain". Without a space the whole line is the key and the value
        // is empty.
        const auto space = line.find(' ');
        const std::string_view key = std::string_view(line).substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "request") request.requestLine = value;
        if (key == "alpn") request.alpn = value;
        if (key == "query") request.query = bytesOfHex(value);
        if (key == "header") request.headers.push_back(value);
        if (key == "end") requests.push_back(std::exchange(request, {}));
    }
    return requests;
}

std::size_t DohTestServer::connections() const { return recordLines("connection"); }

// The whole line must match: "connection" counts, but a line with anything after that word does
// not.
std::size_t DohTestServer::recordLines(std::string_view wanted) const
{
    std::istringstream lines(record());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == wanted) ++count;
    }
    return count;
}

}  // namespace ovelund::testing
