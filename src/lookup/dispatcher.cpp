#include "lookup/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"

namespace ovelund {

namespace {

// Hands out the entries' indexes in list order to the lookup threads. Every
// claim tests the cancellation signal first; claims are ordered by one
// atomic counter, so once the signal is set at most one more claim (one that
// tested it just before) can succeed, and the first thread to see it closes
// the queue and logs the interrupt line, once.
class IndexQueue {
public:
    IndexQueue(std::size_t size, const CancellationSignal& cancellation) : size_(size), cancellation_(cancellation) {}

    // The next index, or nothing once every index is out or the run is cancelled.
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

}  // namespace

Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    const EntryLookup& lookup)
{
    IndexQueue queue(entries.size(), cancellation);
    const auto work = [&] {
        for (std::size_t index = 0; queue.claim(index);) lookup(entries[index]);
    };

    // One thread per lookup in flight, never more than `threads`, than there
    // are entries, or than maxLookupThreads; each takes the next entry when
    // it is done.
    const auto wanted = std::min({static_cast<std::size_t>(std::max<std::int64_t>(threads, 1)), entries.size(),
                                  maxLookupThreads});
    std::vector<std::thread> workers;
    workers.reserve(wanted);
    try {
        while (workers.size() < wanted) workers.emplace_back(work);
    } catch (const std::system_error&) {
        // A process or system limit on threads: carry on with those there are.
    }
    if (workers.empty() && wanted > 0) work();
    for (auto& worker : workers) worker.join();
    return {};
}

}  // namespace ovelund
