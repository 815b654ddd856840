#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/socket_handle.h"

namespace ovelund::net {

enum class Ready : unsigned { read = 1, write = 2 };

inline Ready operator|(Ready a, Ready b) { return Ready(static_cast<unsigned>(a) | static_cast<unsigned>(b)); }
inline bool has(Ready set, Ready one) { return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0; }

// The sockets as the system waits on them (wait_set.h).
class WaitSet;

// One thread's event loop: sockets watched for reading or writing, and
// one-shot timers. Everything it calls runs inside run(), on that thread, so
// what the callbacks share needs no lock. Callbacks may watch, unwatch,
// start and cancel timers freely, also for the socket or timer that
// called them.
class Loop {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::move_only_function<void()>;
    // Given what the socket is ready for; an error or hang-up on it
    // counts as both, so that the next read or write reports it.
    using ReadyCallback = std::move_only_function<void(Ready)>;

    struct TimerId {
        Clock::time_point at;
        std::uint64_t sequence = 0;  // 0: no timer
        explicit operator bool() const { return sequence != 0; }
    };

    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    // Replaces any earlier watch of the same socket.
    void watch(SocketHandle socket, Ready interest, ReadyCallback onReady);
    // Changes what a watched socket is waited on for.
    void change(SocketHandle socket, Ready interest);
    // Forgets the socket; call before closing it.
    void unwatch(SocketHandle socket);

    TimerId at(Clock::time_point when, Callback onTime);
    // Arms `timer` to call `onTime` at `when` unless it is armed already;
    // `timer` is clear again before `onTime` runs. The owner of `timer`
    // cancels it before it goes.
    void atUnlessArmed(TimerId& timer, Clock::time_point when, Callback onTime)
    {
        if (timer) return;
        timer = at(when, [&timer, onTime = std::move(onTime)]() mutable {
            timer = {};
            onTime();
        });
    }
    // Cancelling a timer that has run or was cancelled already does nothing.
    void cancel(TimerId& timer);
    // Runs the callback from the loop soon, after the caller has returned:
    // how a callee answers without calling back into its caller.
    void defer(Callback callback);

    Clock::time_point now() const { return Clock::now(); }

    // Until stop() is called, or nothing is watched, timed or deferred.
    // Fails only when waiting itself fails.
    Status run();
    void stop() { stopped_ = true; }

private:
    struct Watch {
        ReadyCallback onReady;
        std::uint64_t generation = 0;
    };
    // Waits for the sockets at most until the nearest timer (not at all
    // with work deferred) and runs the callbacks of those that are ready.
    Status waitAndDispatch();
    void runDueTimers();
    void runDeferred();

    // Indexed by the wait set's slots.
    std::vector<Watch> watches_;
    std::unique_ptr<WaitSet> waitSet_;
    std::uint64_t generation_ = 0;
    std::map<std::pair<Clock::time_point, std::uint64_t>, Callback> timers_;
    std::uint64_t timerSequence_ = 0;
    std::vector<Callback> deferred_;
    bool stopped_ = false;
};

}  // namespace ovelund::net
