// What one wait of the event loop costs with many UDP sockets in the ready
// set, as a UDP run at -p 1024 has them: the loop is kept from sleeping (work
// deferred every round), so each round is one wait that finds nothing ready.
//
//     ovelund_wait_cost [<sockets> ...]      (default: 1 64 1024)
//
// Prints one line per count: "<sockets> sockets: <microseconds> us per wait".
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/parse_int.h"
#include "net/loop.h"
#include "net/ready_set.h"
#include "net/socket.h"

namespace {

using namespace ovelund;
using Clock = std::chrono::steady_clock;

constexpr auto measuredFor = std::chrono::seconds(2);

// Microseconds a round, or a negative number when the sockets cannot be had.
double microsecondsPerWait(std::size_t count)
{
    net::Loop loop;
    auto set = net::ReadySet::make(loop);
    if (!set) return -1;
    // Connected to a port where nothing is sent: they stay idle.
    const net::Endpoint idle{*parseIpAddress("127.0.0.1"), 9};
    std::vector<net::Socket> sockets;
    for (std::size_t index = 0; index < count; ++index) {
        auto socket = net::Socket::startConnect(idle, net::SocketType::datagram);
        if (!socket || !set->add(socket->descriptor(), static_cast<std::uint32_t>(index))) return -1;
        sockets.push_back(std::move(*socket));
    }
    set->watch([] {});

    std::uint64_t rounds = 0;
    const Clock::time_point end = Clock::now() + measuredFor;
    std::move_only_function<void()> round = [&] {
        ++rounds;
        if (Clock::now() < end) {
            loop.defer([&] { round(); });
        } else {
            loop.stop();
        }
    };
    const Clock::time_point start = Clock::now();
    loop.defer([&] { round(); });
    if (!loop.run()) return -1;
    const auto elapsed = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    set->unwatch();
    return elapsed / static_cast<double>(rounds);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> counts;
    for (int index = 1; index < argc; ++index) {
        auto count = parseInt(argv[index]);
        if (!count || *count < 0) {
            std::fprintf(stderr, "usage: %s [<sockets> ...]\n", argv[0]);
            return 2;
        }
        counts.push_back(static_cast<std::size_t>(*count));
    }
    if (counts.empty()) counts = {1, 64, 1024};
    for (const std::size_t count : counts) {
        const double cost = microsecondsPerWait(count);
        if (cost < 0) {
            std::fputs((std::to_string(count) + " sockets: could not open them\n").c_str(), stderr);
            return 1;
        }
        char microseconds[32];
        std::snprintf(microseconds, sizeof microseconds, "%.1f", cost);
        std::fputs((std::to_string(count) + " sockets: " + microseconds + " us per wait\n").c_str(), stdout);
    }
    return 0;
}
