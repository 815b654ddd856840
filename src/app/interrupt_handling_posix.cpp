#include "app/interrupt_handling.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/system_error.h"
#include "base/unique_fd.h"

namespace ovelund {

namespace {

constexpr std::array watchedSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};

constexpr char signalByte = 's';
constexpr char releaseByte = 'r';

// The handler's only way out: the write end of the watcher's pipe.
std::atomic<int> signalPipe{-1};

extern "C" void onWatchedSignal(int)
{
    const int savedErrno = errno;
    const int fd = signalPipe.load(std::memory_order_relaxed);
    // A full pipe drops the byte; by then the watcher has long been woken.
    if (fd >= 0) [[maybe_unused]] auto written = ::write(fd, &signalByte, 1);
    errno = savedErrno;
}

Status setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // Restarting keeps blocking reads (a list read from a pipe) going.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : watchedSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) return std::unexpected(systemError("sigaction", "for signal " + std::to_string(signal), errno));
    }
    return {};
}

class PosixInterruptHandling final : public InterruptHandling {
public:
    PosixInterruptHandling(CancellationSignal& cancellation, UniqueFd readEnd, UniqueFd writeEnd)
        : cancellation_(cancellation), readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd))
    {
    }

    ~PosixInterruptHandling() override { release(); }

    Status arm()
    {
        signalPipe.store(writeEnd_.get(), std::memory_order_relaxed);
        if (auto handled = setHandler(onWatchedSignal); !handled) {
            release();
            return handled;
        }
        watcher_ = std::thread([this] { watch(); });
        return {};
    }

    void release() override
    {
        if (released_) return;
        released_ = true;
        cancellation_.set();
        // Default effect from here on; bytes of signals taken in while
        // cancelled stay in the pipe and die with it.
        static_cast<void>(setHandler(SIG_DFL));
        signalPipe.store(-1, std::memory_order_relaxed);
        if (watcher_.joinable()) {
            while (::write(writeEnd_.get(), &releaseByte, 1) < 0 && errno == EINTR) {}
            watcher_.join();
        }
    }

private:
    void watch()
    {
        char byte = 0;
        ssize_t count = 0;
        do count = ::read(readEnd_.get(), &byte, 1);
        while (count < 0 && errno == EINTR);
        if (count == 1 && byte == signalByte) cancellation_.set();
    }

    CancellationSignal& cancellation_;
    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    std::thread watcher_;
    bool released_ = false;
};

}  // namespace

Result<std::unique_ptr<InterruptHandling>> armInterruptHandling(CancellationSignal& cancellation)
{
    int ends[2];
    if (::pipe(ends) != 0) return std::unexpected(systemError("pipe", "for signals", errno));
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    for (int fd : ends) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(writeEnd.get(), F_SETFL, O_NONBLOCK);

    auto handling = std::make_unique<PosixInterruptHandling>(cancellation, std::move(readEnd), std::move(writeEnd));
    if (auto armed = handling->arm(); !armed) return std::unexpected(armed.error());
    return handling;
}

}  // namespace ovelund
