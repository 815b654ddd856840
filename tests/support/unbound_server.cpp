#include "support/unbound_server.h"

#include <chrono>
#include <csignal>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "dns/message.h"
#include "dns/query.h"
#include "lookup/asn_query_name.h"
#include "support/bench_zone_responder.h"
#include "support/dnsdist_rules.h"
#include "support/raw_exchange.h"
#include "support/server_start.h"

namespace ovelund::testing {
namespace {

using namespace std::chrono_literals;


constexpr std::string_view zone = "ovelund.test.";
constexpr std::string_view lateZone = "late.bench.ovelund.test.";

// A name that exists with no records of its own: one record below it makes
// it answer every type with an empty NOERROR rather than NXDOMAIN.
std::string emptyName(std::string_view name) { return "  local-data: 'below." + std::string(name) + " TXT \"below\"'\n"; }

std::string hostData(const TestHost& host)
{
    const std::string name = std::string(host.label) + "." + std::string(zone);
    std::string lines;
    // A redirect zone answers every name below it with the zone's own data.
    if (host.namesBelow) lines += "  local-zone: \"" + name + "\" redirect\n";
    if (host.addresses.empty()) lines += emptyName(name);
    for (std::string_view address : host.addresses) {
        const std::string type = address.find(':') == std::string_view::npos ? "A" : "AAAA";
        lines += "  local-data: \"" + name + " " + type + " " + std::string(address) + "\"\n";
    }
    return lines;
}

Result<std::string> asnData(const AsnRecord& record)
{
    auto name = reverseAddr(record.address);
    if (!name) return std::unexpected(wrap("the TXT record of " + std::string(record.address), name.error()));
    if (!record.strings) return emptyName(*name);
    std::string line = "  local-data: '" + *name + " TXT";
    for (std::string_view text : *record.strings) line += " \"" + std::string(text) + "\"";  // none holds a quote
    return line + "'\n";
}

// The zones: static ones answer their local data and NXDOMAIN for every
// other name in them; the root zone refuses the rest, so that nothing is
// asked of another server but the backend. A deny zone drops every query;
// a transparent one without data of its own hands its names on to the
// forward zone.
Result<std::string> zoneLines()
{
    std::string lines = "  local-zone: \".\" refuse\n";
    lines += "  local-zone: \"" + std::string(zone) + "\" static\n";
    lines += "  local-zone: \"drop." + std::string(zone) + "\" deny\n";
    lines += "  local-zone: \"" + std::string(lateZone) + "\" transparent\n";
    for (std::string_view asnZone : {asnZoneV4, asnZoneV6})
        lines += "  local-zone: \"" + std::string(asnZone.substr(1)) + "\" static\n";
    lines += "  local-data: \"alias." + std::string(zone) + " CNAME dual." + std::string(zone) + "\"\n";
    for (const TestHost& host : testHosts()) lines += hostData(host);
    for (const AsnRecord& record : asnRecords()) {
        auto data = asnData(record);
        if (!data) return std::unexpected(data.error());
        lines += *data;
    }
    return lines;
}

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

std::string listenerLines(const UnboundServer::Ports& ports, const std::optional<CertificateAndKey>& certificate)
{
    std::string lines = "  port: " + std::to_string(ports.plain->number()) + "\n";
    for (const auto* port : {ports.plain.get(), ports.tls.get(), ports.https.get()}) {
        if (port != nullptr) lines += "  interface: 127.0.0.1@" + std::to_string(port->number()) + "\n";
    }
    if (certificate) {
        // The interfaces on these ports speak TLS and HTTPS.
        lines += "  tls-port: " + std::to_string(ports.tls->number()) + "\n";
        lines += "  https-port: " + std::to_string(ports.https->number()) + "\n";
        lines += "  tls-service-pem: " + quoted(certificate->certificate) + "\n";
        lines += "  tls-service-key: " + quoted(certificate->key) + "\n";
    }
    return lines;
}

// The late names go to the backend, on loopback, which unbound asks nothing
// by default. It would take an unknown server for gone after 376 ms and ask
// again, each time too early for the answer: it waits longer for this one.
std::string forwardLines(std::uint16_t backendPort)
{
    std::string text = "  do-not-query-localhost: no\n";
    text += "  unknown-server-time-limit: " + std::to_string((lateAnswerDelay + 1s).count()) + "\n";
    text += "forward-zone:\n";
    text += "  name: \"" + std::string(lateZone) + "\"\n";
    text += "  forward-addr: 127.0.0.1@" + std::to_string(backendPort) + "\n";
    return text;
}

// Everything that would reach outside the directory is off: no chroot, no
// change of user, no log but standard error, no DNSSEC trust anchor, no
// remote control. The limits on incoming connections keep their defaults.
std::string configuration(const std::filesystem::path& directory, const UnboundServer::Ports& ports,
                          const std::optional<CertificateAndKey>& certificate, const std::string& zones,
                          std::uint16_t backendPort)
{
    std::string text = "server:\n";
    text += "  verbosity: 1\n";
    text += "  use-syslog: no\n";
    text += "  logfile: \"\"\n";
    text += "  chroot: \"\"\n";
    text += "  username: \"\"\n";
    text += "  directory: " + quoted(directory) + "\n";
    text += "  pidfile: " + quoted(directory / "unbound.pid") + "\n";
    text += "  do-daemonize: no\n";
    text += "  module-config: \"iterator\"\n";
    text += "  do-ip6: no\n";
    // Without it a port that another process holds the same way would be
    // shared silently rather than reported taken.
    text += "  so-reuseport: no\n";
    text += listenerLines(ports, certificate);
    text += zones;
    text += forwardLines(backendPort);
    text += "remote-control:\n  control-enable: no\n";
    return text;
}

// unbound reports every reason not to start as a fatal error and ends.
StartOutcome awaitAnswers(ChildProcess& process, const UnboundServer::Ports& ports)
{
    std::vector<ServerAddress> listening;
    for (const auto* port : {ports.tls.get(), ports.https.get()}) {
        if (port != nullptr) listening.push_back({"127.0.0.1", port->number()});
    }
    return awaitServerStart(process, "fatal error", {{"127.0.0.1", ports.plain->number()}}, std::move(listening));
}

Result<UnboundServer::Ports> reservePorts(bool encrypted)
{
    UnboundServer::Ports ports;
    for (auto [wanted, port] :
         {std::pair{true, &ports.plain}, std::pair{encrypted, &ports.tls}, std::pair{encrypted, &ports.https}}) {
        if (!wanted) continue;
        auto reserved = reserveFreePort(false);
        if (!reserved) return std::unexpected(wrap("pick a port for unbound", reserved.error()));
        *port = std::make_unique<ReservedPort>(std::move(*reserved));
    }
    return ports;
}

}  // namespace

Result<UnboundServer> UnboundServer::start(const std::optional<CertificateAndKey>& certificate)
{
    auto binary = findUnbound();
    if (!binary) return fail("unbound is not installed (not on PATH nor in /usr/sbin)");
    // util-linux's: the parent's death signal survives the exec of unbound.
    auto setpriv = findOnPath("setpriv");
    if (!setpriv) return fail("setpriv is not installed (not found on PATH)");
    auto zones = zoneLines();
    if (!zones) return std::unexpected(wrap("unbound's zones", zones.error()));

    try {
        auto directory = std::make_unique<TempDir>();
        auto backend = std::make_unique<LoopbackResponder>(
            "127.0.0.1", [answer = answeringAsTheBenchZone()](const ReceivedQuery& query) {
                std::vector<ResponderAction> actions{ResponderAction::delay(lateAnswerDelay)};
                for (ResponderAction& action : answer(query)) actions.push_back(std::move(action));
                return actions;
            });
        for (int attempt = 0; attempt < serverStartAttempts; ++attempt) {
            auto ports = reservePorts(certificate.has_value());
            if (!ports) return std::unexpected(ports.error());
            // unbound goes on with its defaults when the file is missing: it is written first.
            const auto config = directory->write(
                "unbound.conf", configuration(directory->path(), *ports, certificate, *zones, backend->port()));
            auto process = std::make_unique<ChildProcess>(
                *setpriv,
                std::vector<std::string>{"--pdeathsig", "KILL", "--", *binary, "-d", "-c", config.string()},
                directory->path());
            auto outcome = awaitAnswers(*process, *ports);
            if (outcome.start == Start::answering)
                return UnboundServer(std::move(directory), std::move(backend), std::move(*ports), std::move(process));
            if (outcome.start == Start::failed) return fail("unbound did not start: " + outcome.output);
        }
        return fail("unbound found every port it was given taken, " + std::to_string(serverStartAttempts) + " times");
    } catch (const std::exception& error) {
        return fail(std::string("unbound could not be started: ") + error.what());
    }
}

UnboundServer::~UnboundServer()
{
    if (!process_) return;  // moved from
    process_->sendSignal(SIGTERM);
    process_->wait(serverStopLimit);  // SIGKILL after the limit
}

namespace {

std::string addressAt(std::string_view scheme, std::uint16_t port)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

}  // namespace

std::string UnboundServer::address(std::string_view scheme) const { return addressAt(scheme, port()); }

std::string UnboundServer::tlsAddress() const { return addressAt("tls", tlsPort()); }

std::string UnboundServer::httpsAddress() const { return addressAt("https", httpsPort()) + "/dns-query"; }

std::optional<std::string> findUnbound()
{
    if (auto found = findOnPath("unbound")) return found;
    const std::string debianPlace = "/usr/sbin/unbound";
    if (::access(debianPlace.c_str(), X_OK) == 0) return debianPlace;
    return std::nullopt;
}

}  // namespace ovelund::testing
