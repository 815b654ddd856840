/*
 * Runs the QUIC test server as a child process and reads back what it recorded. start turns a
 * QuicBehaviour into command line arguments, launches the program on a reserved port and returns
 * once it reports that it listens. The server appends to a record file in a temporary directory;
 * connectionRecords and requests read and parse that file anew on each call, and the two counters
 * build on connectionRecords. Nothing is cached, so two calls in a row can differ while the server
 * runs.
 */
#include "support/quic_test_server.h"

#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

#include "support/hex_text.h"
#include "support/server_start.h"

namespace ovelund::testing {
namespace {

// start passes this name to the server and record reads it back, both relative to directory_.
constexpr std::string_view recordName = "record.txt";

// Builds the flags for what differs from the default; a default QuicBehaviour gives an empty list
// and leaves the server to its own defaults.
std::vector<std::string> behaviourArguments(const QuicBehaviour& behaviour)
{
    std::vector<std::string> arguments;
    auto add = [&arguments](std::string name, std::string value) {
        arguments.push_back(std::move(name));
        arguments.push_back(std::move(value));
    };
    switch (behaviour.fault) {
    case QuicBehaviour::Fault::none: break;
    case QuicBehaviour::Fault::silent: add("-fault", "silent"); break;
    case QuicBehaviour::Fault::reset: add("-fault", "reset"); break;
    case QuicBehaviour::Fault::wrongId: add("-fault", "wrong-id"); break;
    case QuicBehaviour::Fault::shortReply: add("-fault", "short"); break;
    }
    // These add further -fault flags beside the one from the switch, so the flag can occur several
    // times. A closeAfter of 2 becomes the two arguments "-fault" and "close-after=2".
    if (behaviour.closeAfter) add("-fault", "close-after=" + std::to_string(*behaviour.closeAfter));
    if (!behaviour.closeOn.empty()) add("-fault", "close-on=" + behaviour.closeOn);
    if (behaviour.status) add("-fault", "status=" + std::to_string(*behaviour.status));
    if (behaviour.closeCode) add("-close-code", std::to_string(*behaviour.closeCode));
    if (behaviour.resetCode) add("-reset-code", std::to_string(*behaviour.resetCode));
    if (behaviour.maxStreams) add("-max-streams", std::to_string(*behaviour.maxStreams));
    if (!behaviour.alpn.empty()) add("-alpn", behaviour.alpn);
    return arguments;
}

// A number of the record, decimal or "0x" hexadecimal; 0 when unreadable,
// which no connection has.
std::uint64_t numberOf(std::string_view text)
{
    // from_chars does not accept a "0x" prefix, so it is cut off first and only selects the base:
    // "0x10b" is read as "10b" in base 16, which gives 267.
    const bool hexadecimal = text.starts_with("0x");
    if (hexadecimal) text.remove_prefix(2);
    std::uint64_t number = 0;
    // On text that is no number, or one too large for 64 bits, from_chars leaves number as it was,
    // hence the 0.
    std::from_chars(text.data(), text.data() + text.size(), number, hexadecimal ? 16 : 10);
    return number;
}

// The words of a line after its key.
std::vector<std::string> wordsOf(const std::string& rest)
{
    std::istringstream stream(rest);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// What the record file says so far. Connections are keyed by number, so the separate lines about
// one connection meet in one entry and iteration goes in rising order; requests stand in the order
// their blocks ended.
struct Record {
    std::map<std::size_t, QuicConnectionRecord> connections;
    std::vector<QuicRequest> requests;
};

// The record file's format is written down in quic_test_server/record.go.
Record parseRecord(const std::string& text)
{
    Record record;
    std::istringstream lines(text);
    QuicRequest request;
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        // A line without a space, such as "end", is all key: find gives npos, and substr then
        // takes the whole line.
        const std::string_view key = std::string_view(line).substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const auto words = wordsOf(rest);
        // Only the branches for connections and streams use this as a connection number; for lines
        // such as "request" or "header" it has no meaning and is ignored.
        const std::size_t number = words.empty() ? 0 : numberOf(words[0]);
        if (key == "handshake" && words.size() == 1) {
            // The entry is created here, before the handshake has completed; established stays
            // false until a "connection" line follows.
            record.connections[number].number = number;
        } else if (key == "connection" && words.size() == 2 && words[1].starts_with("alpn=")) {
            auto& connection = record.connections[number];
            connection.number = number;
            connection.established = true;
            // Skips the five characters of "alpn=", so "alpn=doq" leaves "doq".
            connection.alpn = words[1].substr(5);
        } else if (key == "closed" && words.size() == 4) {
            auto& connection = record.connections[number];
            connection.number = number;
            // For example "closed 1 client application 0x0" gives byClient true, kind
            // "application" and code 0.
            connection.close = QuicClose{words[1] == "client", words[2], numberOf(words[3])};
        } else if (key == "stream" && words.size() == 2) {
            // Begins a new request block. The lines that follow fill in this same object until
            // "end", so the blocks of two requests must not be interleaved in the file.
            request = QuicRequest{};
            request.connection = number;
            request.stream = numberOf(words[1]);
        } else if (key == "request" && words.size() == 2) {
            request.method = words[0];
            request.target = words[1];
        } else if (key == "header") {
            // The whole rest of the line is kept rather than its words, because a header value may
            // contain spaces.
            request.headers.push_back(rest);
        } else if (key == "query") {
            request.query = bytesOfHex(rest).value_or(std::vector<std::uint8_t>{});
        } else if (key == "end") {
            // A request counts only from its "end" line on, so a block still being written does
            // not show up half filled. The exchange also leaves an empty request for the next
            // block.
            record.requests.push_back(std::exchange(request, {}));
        }
    }
    return record;
}

}  // namespace

std::string quicTestServerProgram()
{
    return OVELUND_QUIC_TEST_SERVER;
}

std::optional<std::string> QuicTestServer::unavailable()
{
    if (std::filesystem::exists(quicTestServerProgram())) return std::nullopt;
    return quicTestServerProgram() + " was not built";
}

Result<QuicTestServer> QuicTestServer::start(QuicMode mode, const CertificateAndKey& identity,
                                             const std::string& upstream, const QuicBehaviour& behaviour)
{
    if (auto reason = unavailable()) return fail(*reason);
    // Standard exceptions thrown while the directory, the arguments or the process are set up
    // become a failed Result, so callers have one kind of failure to handle.
    try {
        auto directory = std::make_unique<TempDir>();
        // Each attempt takes a new port, because another process can hold the one picked. The
        // directory is shared by all attempts.
        for (int attempt = 0; attempt < serverStartAttempts; ++attempt) {
            auto port = reserveFreePort(behaviour.ipv6);
            if (!port) return fail("pick a port for the QUIC test server", port.error());
            const std::string number = std::to_string(port->number());
            std::vector<std::string> arguments{"-mode", mode == QuicMode::doq ? "doq" : "h3", "-listen",
                                               "127.0.0.1:" + number};
            if (behaviour.ipv6) arguments.insert(arguments.end(), {"-listen", "[::1]:" + number});
            arguments.insert(arguments.end(), {"-cert", identity.certificate.string(), "-key", identity.key.string(),
                                               "-upstream", upstream, "-record",
                                               (directory->path() / recordName).string()});
            const auto faults = behaviourArguments(behaviour);
            arguments.insert(arguments.end(), faults.begin(), faults.end());

            auto process = std::make_unique<ChildProcess>(quicTestServerProgram(), arguments, directory->path());
            // Only a server that has written "listening" is handed out, so a client may connect as
            // soon as start returns. The port reservation moves into the object and lasts as long
            // as it does.
            if (process->waitForStandardError("listening", serverStartLimit)) {
                return QuicTestServer(mode, std::move(directory), std::make_unique<ReservedPort>(std::move(*port)),
                                      std::move(process));
            }
            auto outcome = process->wait(serverStopLimit);
            // Only a taken port is worth another attempt. Any other failure ends start at once,
            // with the server's own error text.
            if (outcome.standardError.find("address already in use") == std::string::npos) {
                return fail("the QUIC test server did not start: " + outcome.standardError);
            }
        }
        return fail("the QUIC test server found every port it was given taken, " +
                    std::to_string(serverStartAttempts) + " times");
    } catch (const std::exception& error) {
        return fail(std::string("the QUIC test server could not be started: ") + error.what());
    }
}

std::string QuicTestServer::address(std::string_view path, bool ipv6) const
{
    const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
    // DoQ has no path, so the path argument is ignored in this mode.
    if (mode_ == QuicMode::doq) return "quic://" + host + ":" + std::to_string(port());
    return "h3://" + host + ":" + std::to_string(port()) + std::string(path);
}

std::string QuicTestServer::record() const
{
    std::string text = readFile(directory_->path() / recordName);
    // A line the server is writing at this moment is left for later.
    const auto end = text.rfind('\n');
    // Text ending in "end\nstre" is cut back to "end\n"; without any line break nothing remains.
    // The parser therefore never sees part of a line.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::vector<QuicConnectionRecord> QuicTestServer::connectionRecords() const
{
    std::vector<QuicConnectionRecord> connections;
    // The loop keeps the temporary Record alive until it ends, so its entries can be moved out.
    // The map's order yields the connections by number.
    for (auto& [number, connection] : parseRecord(record()).connections) connections.push_back(std::move(connection));
    return connections;
}

std::size_t QuicTestServer::connections() const
{
    std::size_t count = 0;
    for (const auto& connection : connectionRecords()) count += connection.established ? 1 : 0;
    return count;
}

std::size_t QuicTestServer::handshakes() const
{
    // One entry per connection number, however many lines mention it, and whether or not its
    // handshake completed.
    return connectionRecords().size();
}

std::vector<QuicRequest> QuicTestServer::requests() const
{
    return parseRecord(record()).requests;
}

void QuicTestServer::stop()
{
    // Makes a second call harmless: process_ is empty after the first one.
    if (!process_) return;
    process_->sendSignal(SIGTERM);
    process_->wait(serverStopLimit);
    // Only the process goes; directory_ stays, and with it the record file that the reading
    // methods need.
    process_.reset();
}

}  // namespace ovelund::testing
