#include "app/interrupt_handling.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "base/system_error.h"

namespace ovelund {

namespace {

constexpr std::array watchedSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// The run's signal while the handling is armed. The handler sets it itself:
// a watcher thread woken by the handler could set it only after the main
// thread had gone on to start lookups.
std::atomic<CancellationSignal*> armedSignal{nullptr};
static_assert(std::atomic<CancellationSignal*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onWatchedSignal(int)
{
    // Lock-free atomics only: nothing else is safe in a signal handler.
    if (CancellationSignal* signal = armedSignal.load()) signal->set();
}

Status setHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // Restarting keeps blocking reads (a list read from a pipe) going.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : watchedSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            return std::unexpected(systemError("sigaction", "for signal " + std::to_string(signal), errno));
        }
    }
    return {};
}

class PosixInterruptHandling final : public InterruptHandling {
public:
    explicit PosixInterruptHandling(CancellationSignal& cancellation) : cancellation_(cancellation) {}

    ~PosixInterruptHandling() override { release(); }

    Status arm()
    {
        armedSignal.store(&cancellation_);
        auto handled = setHandler(onWatchedSignal);
        if (!handled) release();
        return handled;
    }

    // Signals taken in while armed or cancelled only set the flag; none is
    // left pending to act once the default effect is back.
    void release() override
    {
        if (released_) return;
        released_ = true;
        cancellation_.set();
        static_cast<void>(setHandler(SIG_DFL));
        armedSignal.store(nullptr);
    }

private:
    CancellationSignal& cancellation_;
    bool released_ = false;
};

}  // namespace

Result<std::unique_ptr<InterruptHandling>> armInterruptHandling(CancellationSignal& cancellation)
{
    auto handling = std::make_unique<PosixInterruptHandling>(cancellation);
    if (auto armed = handling->arm(); !armed) return std::unexpected(armed.error());
    return handling;
}

}  // namespace ovelund
