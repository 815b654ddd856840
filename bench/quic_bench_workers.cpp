#include "quic_bench_workers.h"

#include <array>
#include <cerrno>

#include <poll.h>

#include "base/system_error.h"
#include "quic_bench_doq.h"
#include "quic_bench_endpoint.h"
#include "quic_bench_h3.h"

namespace ovelund::bench {
namespace {

// HTTP/3's control stream and the two QPACK streams.
constexpr std::uint64_t h3UniStreams = 3;
constexpr std::uint64_t nanosecondsPerMillisecond = 1000000;

// The poll time-out until the first timer of the endpoints, rounded up.
int pollTimeout(const QuicBenchEndpoint& doq, const QuicBenchEndpoint& h3)
{
    const std::uint64_t first = std::min(doq.nextExpiry(), h3.nextExpiry());
    if (first == UINT64_MAX) return -1;
    const std::uint64_t now = quicBenchNow();
    if (first <= now) return 0;
    const std::uint64_t wait = (first - now + nanosecondsPerMillisecond - 1) / nanosecondsPerMillisecond;
    return static_cast<int>(std::min<std::uint64_t>(wait, 1000));
}

}  // namespace

Result<std::unique_ptr<QuicBenchWorkers>> QuicBenchWorkers::start(int threads, int bufferBytes, const BenchZone& zone,
                                                                  const QuicBenchTls& tls)
{
    std::unique_ptr<QuicBenchWorkers> workers(new QuicBenchWorkers());
    workers->doq_ = {"doq", 0, &tls, [&zone](QuicBenchConnection& connection) {
                         return std::make_unique<QuicBenchDoq>(connection, zone);
                     }};
    workers->h3_ = {"h3", h3UniStreams, &tls, [&zone](QuicBenchConnection& connection) {
                        return std::make_unique<QuicBenchH3>(connection, zone);
                    }};
    auto pool = SharedPortThreads::start(threads, bufferBytes, [raw = workers.get()](std::array<int, 2> sockets, int wake) {
        return raw->serveUntilWoken(sockets[0], sockets[1], wake);
    });
    if (!pool) return std::unexpected(pool.error());
    workers->threads_ = std::move(*pool);
    return workers;
}

Status QuicBenchWorkers::serveUntilWoken(int doq, int h3, int wake) const
{
    QuicBenchEndpoint doqEndpoint(doq, doq_);
    QuicBenchEndpoint h3Endpoint(h3, h3_);
    std::array<pollfd, 3> watched{{{doq, POLLIN, 0}, {h3, POLLIN, 0}, {wake, POLLIN, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), pollTimeout(doqEndpoint, h3Endpoint)) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("poll", "127.0.0.1", errno));
        }
        if (watched[2].revents != 0) return {};
        if (watched[0].revents != 0) {
            if (auto served = doqEndpoint.onReadable(); !served) return served;
        }
        if (watched[1].revents != 0) {
            if (auto served = h3Endpoint.onReadable(); !served) return served;
        }
        doqEndpoint.onTimers();
        h3Endpoint.onTimers();
    }
}

}  // namespace ovelund::bench
