// A bench server of our own that answers plain DNS and DNSCrypt with the
// same code, cheaply, so that a benchmark of the tool over the two measures
// what DNSCrypt costs the client rather than what it costs the server. It
// answers the bench zone as the test server does (dnscrypt_bench_server_zone.h)
// on two ports of 127.0.0.1: plain UDP on one, DNSCrypt (UDP only, the
// XSalsa20-Poly1305 construction) on the other, each shared by the threads'
// sockets. Serves until it gets SIGINT or SIGTERM, or until the process that
// started it is gone (a benchmark script killed outright).
//
//   ovelund_dnscrypt_bench_server [<threads>]      (default 8)
//
// Prints, in one write, the lines the bench server prints with --dnscrypt:
//
//   <UDP port>
//   dnscrypt <port>
//   dnscrypt-stamp sdns://<the stamp of that resolver, with its provider key>

#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/interrupt_handling.h"
#include "base/log.h"
#include "dnscrypt_bench_server_workers.h"
#include "dnscrypt_bench_server_zone.h"
#include "threaded_server_run.h"
#include "support/dnscrypt_test_resolver.h"
#include "support/dnsdist_server.h"
#include "support/stamp_fields.h"

namespace {

// As the bench server's: the system caps them at net.core.rmem_max and wmem_max.
constexpr int bufferBytes = 4 << 20;
constexpr std::uint8_t dnscryptStampProtocol = 0x01;

int fatal(const std::string& text)
{
    ovelund::logLine("ovelund_dnscrypt_bench_server: " + text);
    return 1;
}

// The stamp of the DNSCrypt port: no props, its address, the provider's key
// and name.
std::string dnscryptStamp(std::uint16_t port, const ovelund::testing::DnscryptTestResolver& resolver)
{
    using ovelund::testing::lp;
    const auto key = resolver.providerKey();
    return "sdns://" + ovelund::testing::stampPayload(
                           dnscryptStampProtocol, ovelund::testing::props(0) + lp("127.0.0.1:" + std::to_string(port)) +
                                                      lp(std::string(key.begin(), key.end())) +
                                                      lp(ovelund::testing::dnscryptProviderName));
}

// The test resolver reports a libsodium that cannot start by an exception.
std::optional<ovelund::testing::DnscryptTestResolver> makeResolver(std::string& failure)
{
    try {
        return std::optional<ovelund::testing::DnscryptTestResolver>(std::in_place);
    } catch (const std::exception& error) {
        failure = error.what();
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    auto threads = ovelund::bench::threadsArgument(argc, argv, "ovelund_dnscrypt_bench_server");
    if (!threads) return fatal(threads.error().text());

    // Armed before the threads start, so that a signal during the start-up
    // still stops the server.
    ovelund::CancellationSignal stop;
    auto interrupts = ovelund::armInterruptHandling(stop);
    if (!interrupts) return fatal(interrupts.error().text());

    auto zone = ovelund::bench::BenchZone::make();
    if (!zone) return fatal(zone.error().text());
    std::string failure;
    auto resolver = makeResolver(failure);
    if (!resolver) return fatal(failure);
    auto workers = ovelund::bench::BenchWorkers::start(*threads, bufferBytes, *zone, *resolver);
    if (!workers) return fatal(workers.error().text());

    // One write, so that a script that sees the first line sees them all.
    std::cout << std::to_string((*workers)->udpPort()) + "\ndnscrypt " + std::to_string((*workers)->dnscryptPort()) +
                     "\ndnscrypt-stamp " + dnscryptStamp((*workers)->dnscryptPort(), *resolver) + "\n"
              << std::flush;
    ovelund::bench::waitUntilStopped(stop, [&workers] { return (*workers)->failed(); });
    return (*workers)->failed() ? 1 : 0;
}
