// A DNS over QUIC and HTTP/3 bench server of our own, on the same QUIC
// stack as the tool's client, so that a benchmark of the tool over QUIC
// measures the tool rather than the server. It answers the bench zone as
// the test server does (dnscrypt_bench_server_zone.h) on two ports of
// 127.0.0.1, DNS over QUIC on one and DNS over HTTPS over HTTP/3 (path
// /dns-query) on the other, each shared by the threads' sockets, with the
// test certificate for 127.0.0.1 and localhost. Serves until it gets SIGINT
// or SIGTERM, or until the process that started it is gone (a benchmark
// script killed outright).
//
//   ovelund_quic_bench_server [<threads>]      (default 8)
//
// Prints, in one write:
//
//   doq <port>
//   h3 <port>
//   ca <file of the CA that signed the certificate>
//
// and on standard error one line "connection doq" or "connection h3" for
// each connection it accepts.

#include <iostream>
#include <string>

#include "app/interrupt_handling.h"
#include "base/log.h"
#include "dnscrypt_bench_server_zone.h"
#include "quic_bench_tls.h"
#include "quic_bench_workers.h"
#include "threaded_server_run.h"
#include "support/test_certificates.h"

namespace {

// As the other bench servers': the system caps them at net.core.rmem_max and wmem_max.
constexpr int bufferBytes = 4 << 20;

int fatal(const std::string& text)
{
    ovelund::logLine("ovelund_quic_bench_server: " + text);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    auto threads = ovelund::bench::threadsArgument(argc, argv, "ovelund_quic_bench_server");
    if (!threads) return fatal(threads.error().text());

    // Armed before the threads start, so that a signal during the start-up
    // still stops the server.
    ovelund::CancellationSignal stop;
    auto interrupts = ovelund::armInterruptHandling(stop);
    if (!interrupts) return fatal(interrupts.error().text());

    auto certificates = ovelund::testing::testCertificates();
    if (!certificates) return fatal(certificates.error().text());
    auto tls = ovelund::bench::QuicBenchTls::load((*certificates)->localhost.certificate, (*certificates)->localhost.key);
    if (!tls) return fatal(tls.error().text());
    auto zone = ovelund::bench::BenchZone::make();
    if (!zone) return fatal(zone.error().text());
    auto workers = ovelund::bench::QuicBenchWorkers::start(*threads, bufferBytes, *zone, *tls);
    if (!workers) return fatal(workers.error().text());

    // One write, so that a script that sees the first line sees them all.
    std::cout << "doq " + std::to_string((*workers)->doqPort()) + "\nh3 " + std::to_string((*workers)->h3Port()) +
                     "\nca " + (*certificates)->caFile.string() + "\n"
              << std::flush;
    ovelund::bench::waitUntilStopped(stop, [&workers] { return (*workers)->failed(); });
    return (*workers)->failed() ? 1 : 0;
}
