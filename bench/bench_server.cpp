// The DNS server the benchmarks ask: the test server's rule set (any
// <n>.bench.ovelund.test and its ASN TXT record answer at once) on UDP
// listeners that share one port, without a backend. Prints the port on
// standard output and serves until it gets SIGINT or SIGTERM, or until the
// process that started it is gone (a benchmark script killed outright).
//
//   ovelund_bench_server [--encrypted] [--dnscrypt[=<DNSCrypt listeners>]] [<UDP listeners> [<UDP buffer bytes>]]
//
// Defaults: 1 listener of each, buffers of 4 MiB (the system caps them at
// net.core.rmem_max and wmem_max; 0 keeps the system's default).
//
// With --encrypted the server also listens over TLS and HTTPS (path
// /dns-query) with the test certificate for 127.0.0.1, and prints three more
// lines after the port, all in one write:
//
//   tls <port>
//   https <port>
//   ca <file of the CA that signed the certificate>
//
// The certificates last as long as the server.
//
// With --dnscrypt it also listens over DNSCrypt (UDP and TCP) on a port of
// its own, with as many listeners on it as asked (each a thread of the
// server's), and prints two more lines after those, in the same write:
//
//   dnscrypt <port>
//   dnscrypt-stamp sdns://<the stamp of that resolver, with its provider key>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/interrupt_handling.h"
#include "base/log.h"
#include "base/parse_int.h"
#include "support/dnsdist_server.h"
#include "support/stamp_fields.h"

namespace {

constexpr std::int64_t maxListeners = 256;
constexpr std::int64_t defaultBufferBytes = 4 << 20;
constexpr std::int64_t maxBufferBytes = 1 << 30;
constexpr auto signalPoll = std::chrono::milliseconds(50);
constexpr std::uint8_t dnscryptStampProtocol = 0x01;

int fatal(const std::string& text)
{
    ovelund::logLine("ovelund_bench_server: " + text);
    return 1;
}

ovelund::Result<std::int64_t> argument(std::string_view text, std::string_view what, std::int64_t low, std::int64_t high)
{
    auto parsed = ovelund::parseInt(text);
    if (!parsed) return ovelund::fail(what, parsed.error());
    if (*parsed < low || *parsed > high) {
        return ovelund::fail(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high));
    }
    return *parsed;
}

// The stamp of the server's DNSCrypt resolver: no props, its address, its
// provider's key and name.
ovelund::Result<std::string> dnscryptStamp(const ovelund::testing::DnsdistServer& server)
{
    using ovelund::testing::lp;
    auto key = server.dnscryptProviderKey();
    if (!key) return ovelund::fail("the DNSCrypt stamp", key.error());
    return "sdns://" + ovelund::testing::stampPayload(
                           dnscryptStampProtocol, ovelund::testing::props(0) +
                                                      lp("127.0.0.1:" + std::to_string(server.dnscryptPort())) +
                                                      lp(*key) + lp(ovelund::testing::dnscryptProviderName));
}

}  // namespace

int main(int argc, char** argv)
{
    const pid_t parent = ::getppid();
    int first = 1;
    const bool encrypted = argc > first && std::string_view(argv[first]) == "--encrypted";
    if (encrypted) ++first;
    constexpr std::string_view dnscryptFlag = "--dnscrypt";
    const std::string_view dnscryptArgument = argc > first ? std::string_view(argv[first]) : std::string_view();
    const bool dnscrypt = dnscryptArgument.starts_with(dnscryptFlag) &&
                          (dnscryptArgument.size() == dnscryptFlag.size() || dnscryptArgument[dnscryptFlag.size()] == '=');
    if (dnscrypt) ++first;
    if (argc - first > 2) {
        return fatal("usage: ovelund_bench_server [--encrypted] [--dnscrypt[=<DNSCrypt listeners>]] "
                     "[<UDP listeners> [<UDP buffer bytes>]]");
    }
    ovelund::testing::DnsdistOptions options;
    options.backend = false;
    options.udpListeners = 1;
    options.udpBufferBytes = static_cast<int>(defaultBufferBytes);
    if (argc > first) {
        auto listeners = argument(argv[first], "UDP listeners", 1, maxListeners);
        if (!listeners) return fatal(listeners.error().text());
        options.udpListeners = static_cast<int>(*listeners);
    }
    if (argc > first + 1) {
        auto bytes = argument(argv[first + 1], "UDP buffer bytes", 0, maxBufferBytes);
        if (!bytes) return fatal(bytes.error().text());
        options.udpBufferBytes = static_cast<int>(*bytes);
    }
    std::string caFile;
    if (encrypted) {
        auto certificates = ovelund::testing::testCertificates();
        if (!certificates) return fatal(certificates.error().text());
        options.tls = (*certificates)->localhost;
        options.https = (*certificates)->localhost;
        caFile = (*certificates)->caFile.string();
    }
    if (dnscrypt) {
        options.dnscrypt = ovelund::testing::DnscryptValidity{};
        if (dnscryptArgument.size() > dnscryptFlag.size()) {
            auto listeners = argument(dnscryptArgument.substr(dnscryptFlag.size() + 1), "DNSCrypt listeners", 1,
                                      maxListeners);
            if (!listeners) return fatal(listeners.error().text());
            options.dnscryptListeners = static_cast<int>(*listeners);
        }
    }

    // Armed before the server starts, so that a signal during its start-up
    // still stops it.
    ovelund::CancellationSignal stop;
    auto interrupts = ovelund::armInterruptHandling(stop);
    if (!interrupts) return fatal(interrupts.error().text());

    auto server = ovelund::testing::DnsdistServer::start(options);
    if (!server) return fatal(server.error().text());

    // One write, so that a script that sees the first line sees them all.
    std::string announcement = std::to_string(server->port()) + "\n";
    if (encrypted) {
        announcement += "tls " + std::to_string(server->tlsPort()) + "\nhttps " +
                        std::to_string(server->httpsPort()) + "\nca " + caFile + "\n";
    }
    if (dnscrypt) {
        auto stamp = dnscryptStamp(*server);
        if (!stamp) return fatal(stamp.error().text());
        announcement += "dnscrypt " + std::to_string(server->dnscryptPort()) + "\ndnscrypt-stamp " + *stamp + "\n";
    }
    std::cout << announcement << std::flush;
    // The handler only sets the flag, so it is polled; an orphan has a new
    // parent.
    while (!stop.isSet() && ::getppid() == parent) std::this_thread::sleep_for(signalPoll);
    return 0;  // the server's destructor stops dnsdist
}
