#include "app/interrupt_handling.h"

#include <windows.h>

#include <atomic>

#include "app/console_events_windows.h"
#include "base/windows_error_windows.h"

namespace ovelund {

namespace {

// The run's signal while the handling is armed, and the event that tells a
// waiting handler that the run is over.
std::atomic<CancellationSignal*> armedSignal{nullptr};
std::atomic<HANDLE> runOver{nullptr};

}  // namespace

// Called on a thread of its own that the system starts for each event.
BOOL WINAPI handleConsoleEvent(DWORD event)
{
    const auto cancel = [] {
        if (CancellationSignal* signal = armedSignal.load()) signal->set();
    };
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        cancel();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        cancel();
        // Windows ends the process soon after this returns: held here until
        // the stopped run has written its report (or until Windows' own
        // time for the event runs out).
        if (const HANDLE over = runOver.load()) ::WaitForSingleObject(over, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

namespace {

class WindowsInterruptHandling final : public InterruptHandling {
public:
    explicit WindowsInterruptHandling(CancellationSignal& cancellation) : cancellation_(cancellation) {}

    ~WindowsInterruptHandling() override
    {
        release();
        if (over_ != nullptr) ::CloseHandle(over_);
    }

    Status arm()
    {
        over_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (over_ == nullptr) return std::unexpected(windowsError("CreateEvent", "for console events", ::GetLastError()));
        runOver.store(over_);
        armedSignal.store(&cancellation_);
        if (::SetConsoleCtrlHandler(handleConsoleEvent, TRUE) == 0) {
            const DWORD code = ::GetLastError();
            release();
            return std::unexpected(windowsError("SetConsoleCtrlHandler", "for console events", code));
        }
        handlerSet_ = true;
        return {};
    }

    // A handler holding the process for a closed console lets it end now.
    void release() override
    {
        if (released_) return;
        released_ = true;
        cancellation_.set();
        if (handlerSet_) ::SetConsoleCtrlHandler(handleConsoleEvent, FALSE);
        armedSignal.store(nullptr);
        ::SetEvent(over_);
    }

private:
    CancellationSignal& cancellation_;
    HANDLE over_ = nullptr;
    bool handlerSet_ = false;
    bool released_ = false;
};

}  // namespace

Result<std::unique_ptr<InterruptHandling>> armInterruptHandling(CancellationSignal& cancellation)
{
    auto handling = std::make_unique<WindowsInterruptHandling>(cancellation);
    if (auto armed = handling->arm(); !armed) return std::unexpected(armed.error());
    return handling;
}

}  // namespace ovelund
