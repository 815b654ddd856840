#include "lookup/dispatcher.h"

#include <algorithm>
#include <cstddef>
#include <semaphore>

#include "base/log.h"
#include "lookup/wait_group.h"
#include "lookup/worker_pool.h"

namespace ovelund {

Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    const EntryLookup& lookup)
{
    const std::size_t entryCount = entries.size();
    const auto slotCount = static_cast<std::size_t>(std::max<std::int64_t>(threads, 1));

    WaitGroup unfinished;
    std::counting_semaphore<> slots(static_cast<std::ptrdiff_t>(slotCount));
    // No more threads than lookups can ever be in flight at once.
    WorkerPool pool(std::min(slotCount, std::max<std::size_t>(entryCount, 1)));

    for (std::size_t index = 0; index < entryCount; ++index) {
        if (cancellation.isSet()) {
            logLine("Interrupt signal received, exiting...");
            break;
        }
        unfinished.add();
        slots.acquire();
        pool.submit([&, index] {
            lookup(entries[index]);
            slots.release();
            unfinished.done();
        });
    }
    unfinished.wait();
    return {};
}

}  // namespace ovelund
