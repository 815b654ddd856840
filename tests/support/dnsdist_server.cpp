#include "support/dnsdist_server.h"

#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "dns/message.h"
#include "dns/query.h"
#include "support/dnsdist_rules.h"
#include "support/raw_exchange.h"
#include "support/server_start.h"

namespace ovelund::testing {
namespace {

using namespace std::chrono_literals;


std::string luaString(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The encrypted listener lines, e.g. addTLSLocal("127.0.0.1:40124", "cert.pem", "key.pem").
std::string encryptedListenerLines(std::string_view function, const CertificateAndKey& certificate, std::uint16_t port,
                                   bool ipv6, std::string_view extra = {})
{
    std::vector<std::string> hosts{"127.0.0.1"};
    if (ipv6) hosts.emplace_back("[::1]");
    std::string lines;
    for (const std::string& host : hosts) {
        lines += std::string(function) + "(\"" + host + ":" + std::to_string(port) + "\", " +
                 luaString(certificate.certificate) + ", " + luaString(certificate.key) + std::string(extra) + ")\n";
    }
    return lines;
}

std::string listenerLines(const DnsdistOptions& options, const DnsdistServer::Ports& ports)
{
    const std::string portText = std::to_string(ports.plain->number());
    std::string lines;
    if (options.udpListeners == 1) {
        lines += "addLocal(\"127.0.0.1:" + portText + "\")\n";
    } else {
        // Without reusePort a second bind of the same address would fail.
        for (int i = 0; i < options.udpListeners; ++i)
            lines += "addLocal(\"127.0.0.1:" + portText + "\", {reusePort=true})\n";
    }
    if (options.ipv6) lines += "addLocal(\"[::1]:" + portText + "\")\n";
    if (options.tls) lines += encryptedListenerLines("addTLSLocal", *options.tls, ports.tls->number(), options.ipv6);
    if (options.https) {
        lines += encryptedListenerLines("addDOHLocal", *options.https, ports.https->number(), options.ipv6,
                                        ", \"/dns-query\"");
    }
    return lines;
}

// The provider's keys and the resolver's certificate, made as the server
// starts, and the DNSCrypt listeners that serve them.
std::string dnscryptLines(const DnscryptValidity& validity, int listeners, std::uint16_t port,
                          const std::filesystem::path& directory)
{
    const std::string providerPublic = luaString(directory / "providerPublic.key");
    const std::string providerPrivate = luaString(directory / "providerPrivate.key");
    const std::string certificate = luaString(directory / "resolver.cert");
    const std::string key = luaString(directory / "resolver.key");
    std::string lines = "generateDNSCryptProviderKeys(" + providerPublic + ", " + providerPrivate + ")\n" +
                        "generateDNSCryptCertificate(" + providerPrivate + ", " + certificate + ", " + key +
                        ", 1, os.time() + " + std::to_string(validity.from) + ", os.time() + " +
                        std::to_string(validity.until) + ")\n";
    // As with addLocal, a second bind of the same address needs reusePort.
    const std::string bind = "addDNSCryptBind(\"127.0.0.1:" + std::to_string(port) + "\", \"" +
                             std::string(dnscryptProviderName) + "\", " + certificate + ", " + key +
                             (listeners == 1 ? ")\n" : ", {reusePort=true})\n");
    for (int i = 0; i < listeners; ++i) lines += bind;
    return lines;
}

// The console's key (32 bytes in base64, as dnsdist has it). The console
// takes connections from loopback only, while a test runs: a fixed key does.
constexpr std::string_view consoleKey = "E/+PaIcoAEYwEe2ujICorqMbvw+PzUaZAjVHBIUtZfg=";

// What a console client needs: the server's address and key.
std::string consoleLines(std::uint16_t port)
{
    return "controlSocket(\"127.0.0.1:" + std::to_string(port) + "\")\nsetKey(\"" + std::string(consoleKey) + "\")\n";
}

// Ahead of every rule: a Lua action that notes each client connection, by
// its protocol and the client's address and port, and lets the rules answer.
// dnsdist runs Lua under one lock, so the tables need none.
constexpr std::string_view connectionCounting = R"lua(
local connectionsSeen = {}
local connectionsOf = {}
function connectionCounts()
  return string.format("tcp %d tls %d https %d", connectionsOf["Do53 TCP"] or 0,
                       connectionsOf["DNS over TLS"] or 0, connectionsOf["DNS over HTTPS"] or 0)
end
addAction(AllRule(), LuaAction(function(dq)
  local protocol = dq:getProtocol()
  local connection = protocol .. " " .. dq.remoteaddr:toStringWithPort()
  if not connectionsSeen[connection] then
    connectionsSeen[connection] = true
    connectionsOf[protocol] = (connectionsOf[protocol] or 0) + 1
  end
  return DNSAction.None, ""
end))
)lua";

std::string configuration(const DnsdistOptions& options, const DnsdistServer::Ports& ports,
                          const LoopbackResponder* backend, const std::filesystem::path& directory)
{
    // Without this the server asks a public name for its security status.
    std::string text = "setSecurityPollSuffix(\"\")\n";
    if (options.udpBufferBytes > 0) {
        const std::string bytes = std::to_string(options.udpBufferBytes);
        text += "setUDPSocketBufferSizes(" + bytes + ", " + bytes + ")\n";
    }
    text += listenerLines(options, ports);
    if (options.dnscrypt)
        text += dnscryptLines(*options.dnscrypt, options.dnscryptListeners, ports.dnscrypt->number(), directory);
    // dnsdist 1.7 answers one query more than its setting before it closes.
    if (options.queriesPerConnection > 0)
        text += "setMaxTCPQueriesPerConnection(" + std::to_string(options.queriesPerConnection - 1) + ")\n";
    if (ports.console) text += consoleLines(ports.console->number());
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
    if (options.countConnections) text += connectionCounting;
    text += dnsdistRules(backend != nullptr);
    return text;
}

// Every encrypted listener, on each address it listens on.
std::vector<ServerAddress> encryptedListeners(const DnsdistServer::Ports& ports, bool ipv6)
{
    std::vector<ServerAddress> listeners;
    for (const auto* port : {ports.tls.get(), ports.https.get()}) {
        if (port == nullptr) continue;
        listeners.push_back({"127.0.0.1", port->number()});
        if (ipv6) listeners.push_back({"::1", port->number()});
    }
    // Over TCP it takes connections as the others do; on 127.0.0.1 alone.
    if (ports.dnscrypt) listeners.push_back({"127.0.0.1", ports.dnscrypt->number()});
    return listeners;
}

// dnsdist reports every reason not to start as a fatal error and ends.
StartOutcome awaitAnswers(ChildProcess& process, const DnsdistServer::Ports& ports, bool ipv6)
{
    std::vector<ServerAddress> answering{{"127.0.0.1", ports.plain->number()}};
    if (ipv6) answering.push_back({"::1", ports.plain->number()});
    return awaitServerStart(process, "Fatal", std::move(answering), encryptedListeners(ports, ipv6));
}

Result<std::unique_ptr<ReservedPort>> reservePort(bool ipv6)
{
    auto port = reserveFreePort(ipv6);
    if (!port) return std::unexpected(wrap("pick a port for dnsdist", port.error()));
    return std::make_unique<ReservedPort>(std::move(*port));
}

Result<DnsdistServer::Ports> reservePorts(const DnsdistOptions& options)
{
    DnsdistServer::Ports ports;
    for (auto [wanted, port] : {std::pair{true, &ports.plain}, std::pair{options.tls.has_value(), &ports.tls},
                                std::pair{options.https.has_value(), &ports.https},
                                std::pair{options.countConnections, &ports.console},
                                std::pair{options.dnscrypt.has_value(), &ports.dnscrypt}}) {
        if (!wanted) continue;
        auto reserved = reservePort(options.ipv6);
        if (!reserved) return std::unexpected(reserved.error());
        *port = std::move(*reserved);
    }
    return ports;
}

}  // namespace

Result<DnsdistServer> DnsdistServer::start(const DnsdistOptions& options)
{
    auto binary = findDnsdist();
    if (!binary) return fail("dnsdist is not installed (not found on PATH)");
    if (options.udpListeners < 1) return fail("dnsdist needs at least one UDP listener");
    if (options.dnscrypt && options.dnscryptListeners < 1) return fail("dnsdist needs at least one DNSCrypt listener");
    // Its setting 0 is no limit, so it cannot close after a single query.
    if (options.queriesPerConnection == 1 || options.queriesPerConnection < 0)
        return fail("dnsdist closes connections after 2 queries at the fewest");

    try {
        auto directory = std::make_unique<TempDir>();
        std::unique_ptr<LoopbackResponder> backend;
        if (options.backend) {
            backend = std::make_unique<LoopbackResponder>("127.0.0.1", [](const ReceivedQuery& query) {
                auto answer = backendAnswer(query.message);
                return answer ? std::vector{ResponderAction::send(std::move(*answer))} : std::vector<ResponderAction>{};
            });
        }
        for (int attempt = 0; attempt < serverStartAttempts; ++attempt) {
            auto ports = reservePorts(options);
            if (!ports) return std::unexpected(ports.error());
            const auto config = directory->write("dnsdist.conf", configuration(options, *ports, backend.get(), directory->path()));
            // The shell makes way for dnsdist at once; it only sends dnsdist's
            // standard output, where its errors go, to standard error.
            auto process = std::make_unique<ChildProcess>(
                "/bin/sh",
                std::vector<std::string>{"-c", "exec \"$@\" >&2", "sh", *binary, "--supervised", "--disable-syslog",
                                         "-C", config.string()},
                directory->path());
            auto outcome = awaitAnswers(*process, *ports, options.ipv6);
            if (outcome.start == Start::answering) {
                return DnsdistServer(std::move(directory), std::move(backend), std::move(*ports), std::move(process));
            }
            if (outcome.start == Start::failed) return fail("dnsdist did not start: " + outcome.output);
        }
        return fail("dnsdist found every port it was given taken, " + std::to_string(serverStartAttempts) + " times");
    } catch (const std::exception& error) {
        return fail(std::string("dnsdist could not be started: ") + error.what());
    }
}

DnsdistServer::~DnsdistServer()
{
    if (!process_) return;  // moved from
    process_->sendSignal(SIGTERM);
    process_->wait(serverStopLimit);  // SIGKILL after the limit
}

namespace {

std::string addressAt(std::string_view scheme, bool ipv6, std::uint16_t port)
{
    return std::string(scheme) + "://" + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(port);
}

}  // namespace

std::string DnsdistServer::address(std::string_view scheme, bool ipv6) const { return addressAt(scheme, ipv6, port()); }

std::string DnsdistServer::tlsAddress(bool ipv6) const { return addressAt("tls", ipv6, tlsPort()); }

std::string DnsdistServer::httpsAddress(bool ipv6) const { return addressAt("https", ipv6, httpsPort()) + "/dns-query"; }

Result<ConnectionCounts> DnsdistServer::connectionCounts() const
{
    if (!ports_.console) return fail("dnsdist counts no connections: start it with countConnections");
    auto binary = findDnsdist();
    if (!binary) return fail("dnsdist is not installed (not found on PATH)");
    try {
        // A client reads the console's address and key from the file it is given.
        const auto config = directory_->write("console.conf", consoleLines(ports_.console->number()));
        ChildProcess client(*binary, {"-C", config.string(), "-c", "-e", "return connectionCounts()"},
                            directory_->path());
        const auto outcome = client.wait(serverStopLimit);
        std::istringstream words(outcome.standardOutput);
        std::string tcp, tls, https;
        ConnectionCounts counts;
        words >> tcp >> counts.tcp >> tls >> counts.tls >> https >> counts.https;
        if (outcome.exitStatus != 0 || !words || tcp != "tcp" || tls != "tls" || https != "https") {
            return fail("dnsdist's console told no connection counts: exit status " +
                        std::to_string(outcome.exitStatus) + ", output: " + outcome.standardOutput +
                        outcome.standardError);
        }
        return counts;
    } catch (const std::exception& error) {
        return fail(std::string("dnsdist's console could not be asked: ") + error.what());
    }
}

Result<std::string> DnsdistServer::dnscryptProviderKey() const
{
    if (!ports_.dnscrypt) return fail("dnsdist has no DNSCrypt listener: start it with dnscrypt");
    // The file holds the key's bytes and nothing else.
    const std::string key = readFile(directory_->path() / "providerPublic.key");
    if (key.size() != 32) return fail("dnsdist's provider public key is " + std::to_string(key.size()) + " bytes");
    return key;
}

std::optional<std::string> findDnsdist() { return findOnPath("dnsdist"); }

}  // namespace ovelund::testing
