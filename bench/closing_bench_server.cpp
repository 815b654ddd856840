// The servers that end connections the ways busy servers do, for
// bench/closing.sh: prints the resolver address and the CA file to trust,
// serves until SIGINT or SIGTERM (or until the process that started it is
// gone), then prints what it counted.
//
//   ovelund_closing_bench_server slow|waiting|unbound tcp|tls|https
//
//   slow     each connection answers one query, a byte every 10 ms, then
//            closes
//   waiting  a connection quiet for 200 ms is closed while more than 4 are
//            open; names below late.bench.ovelund.test take 1 s
//   unbound  unbound with its default limits (tests/support/unbound_server.h),
//            names below late.bench.ovelund.test 1 s late
//
// Printed at the start, in one write:
//
//   resolver <address>
//   ca <file>
//
// and at the end (not for unbound):
//
//   connections <accepted>
//   closed-waiting <closed while they waited>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "app/interrupt_handling.h"
#include "base/log.h"
#include "support/bench_zone_responder.h"
#include "support/closing_dns_server.h"
#include "support/test_certificates.h"
#include "support/unbound_server.h"

namespace {

using namespace std::chrono_literals;
using ovelund::testing::StreamTransport;

int fatal(const std::string& text)
{
    ovelund::logLine("ovelund_closing_bench_server: " + text);
    return 1;
}

std::optional<StreamTransport> transportNamed(std::string_view name)
{
    if (name == "tcp") return StreamTransport::tcp;
    if (name == "tls") return StreamTransport::tls;
    if (name == "https") return StreamTransport::https;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    const pid_t parent = ::getppid();
    const std::string_view kind = argc == 3 ? argv[1] : "";
    const auto transport = argc == 3 ? transportNamed(argv[2]) : std::nullopt;
    if ((kind != "slow" && kind != "waiting" && kind != "unbound") || !transport) {
        return fatal("usage: ovelund_closing_bench_server slow|waiting|unbound tcp|tls|https");
    }
    ovelund::CancellationSignal stop;
    auto interrupts = ovelund::armInterruptHandling(stop);
    if (!interrupts) return fatal(interrupts.error().text());
    auto certificates = ovelund::testing::testCertificates();
    if (!certificates) return fatal(certificates.error().text());
    const auto& identity = (*certificates)->localhost;

    std::optional<ovelund::testing::UnboundServer> unbound;
    std::unique_ptr<ovelund::testing::LoopbackResponder> upstream;
    std::optional<ovelund::testing::ClosingDnsServer> closing;
    std::string resolver;
    if (kind == "unbound") {
        auto server = ovelund::testing::UnboundServer::start(identity);
        if (!server) return fatal(server.error().text());
        unbound.emplace(std::move(*server));
        resolver = *transport == StreamTransport::tcp   ? unbound->address("tcp")
                   : *transport == StreamTransport::tls ? unbound->tlsAddress()
                                                        : unbound->httpsAddress();
    } else {
        upstream = std::make_unique<ovelund::testing::LoopbackResponder>(
            "127.0.0.1", ovelund::testing::answeringLateBelow("late.bench.ovelund.test", 1s,
                                                              ovelund::testing::answeringAsTheBenchZone()));
        ovelund::testing::ClosingBehaviour behaviour;
        if (kind == "slow") {
            behaviour.oneSlowAnswer = 10ms;
        } else {
            behaviour.closeWaitingAfter = 200ms;
            behaviour.whileOpenOver = 4;
        }
        auto server = ovelund::testing::ClosingDnsServer::start(*transport, identity,
                                                                "127.0.0.1:" + std::to_string(upstream->port()),
                                                                behaviour);
        if (!server) return fatal(server.error().text());
        closing.emplace(std::move(*server));
        resolver = closing->resolver();
    }
    std::cout << "resolver " + resolver + "\nca " + (*certificates)->caFile.string() + "\n" << std::flush;
    while (!stop.isSet() && ::getppid() == parent) std::this_thread::sleep_for(50ms);
    if (closing) {
        std::cout << "connections " + std::to_string(closing->connections()) + "\nclosed-waiting " +
                         std::to_string(closing->closedWaiting()) + "\n"
                  << std::flush;
    }
    return 0;
}
