#include "shared_port_threads.h"

#include <cerrno>
#include <exception>
#include <string>

#include <sys/eventfd.h>
#include <unistd.h>

#include "base/log.h"
#include "base/system_error.h"
#include "shared_udp_port.h"

namespace ovelund::bench {

Result<std::unique_ptr<SharedPortThreads>> SharedPortThreads::start(int threads, int bufferBytes, Serve serve)
{
    std::unique_ptr<SharedPortThreads> pool(new SharedPortThreads());
    pool->serve_ = std::move(serve);
    pool->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!pool->wake_) return std::unexpected(systemError("eventfd", "", errno));
    // The first socket of each port gets it from the system, the others share it.
    for (std::uint16_t& port : pool->ports_) {
        for (int i = 0; i < threads; ++i) {
            auto socket = sharedUdpSocket(port, bufferBytes);
            if (!socket) return std::unexpected(socket.error());
            if (port == 0) {
                auto bound = boundPort(socket->get());
                if (!bound) return std::unexpected(bound.error());
                port = *bound;
            }
            pool->sockets_.push_back(std::move(*socket));
        }
    }
    const auto count = static_cast<std::size_t>(threads);
    for (std::size_t i = 0; i < count; ++i) {
        const std::array<int, 2> sockets{pool->sockets_[i].get(), pool->sockets_[count + i].get()};
        pool->threads_.emplace_back([raw = pool.get(), sockets] { raw->run(sockets); });
    }
    return pool;
}

SharedPortThreads::~SharedPortThreads()
{
    if (threads_.empty()) return;
    // The counter stays above zero, so every thread wakes and sees it.
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0) logLine("bench server: cannot wake its threads");
    for (std::thread& thread : threads_) thread.join();
}

void SharedPortThreads::run(std::array<int, 2> sockets) noexcept
{
    // The test support reports its failures by exceptions; they end this
    // thread, not the process.
    std::string failure;
    try {
        if (auto served = serve_(sockets, wake_.get()); !served) failure = served.error().text();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure.empty()) return;
    logLine("bench server thread: " + failure);
    failed_ = true;
}

}  // namespace ovelund::bench
