#pragma once

#include <atomic>
#include <cstddef>

#include "base/cancellation_signal.h"
#include "base/log.h"

namespace ovelund {

// Hands out the entries' indexes in list order to the lookup loops. Every
// claim tests the cancellation signal first; claims are ordered by one
// atomic counter, so once the signal is set at most one more claim (one that
// tested it just before) can succeed, and the first thread to see it closes
// the queue and logs the interrupt line, once.
class RowSource {
public:
    RowSource(std::size_t size, const CancellationSignal& cancellation) : size_(size), cancellation_(cancellation) {}

    // The next index, or false once every index is out or the run is cancelled.
    bool claim(std::size_t& index)
    {
        std::size_t next = next_.load();
        for (;;) {
            if (next == closed || next >= size_) return false;
            if (cancellation_.isSet()) {
                if (next_.compare_exchange_weak(next, closed)) {
                    logLine("Interrupt signal received, exiting...");
                    return false;
                }
                continue;
            }
            if (next_.compare_exchange_weak(next, next + 1)) {
                index = next;
                return true;
            }
        }
    }

private:
    static constexpr std::size_t closed = static_cast<std::size_t>(-1);

    const std::size_t size_;
    const CancellationSignal& cancellation_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace ovelund
