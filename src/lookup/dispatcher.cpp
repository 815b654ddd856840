#include "lookup/dispatcher.h"

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "lookup/index_queue.h"

namespace ovelund {

Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    const EntryLookup& lookup)
{
    IndexQueue queue(entries.size(), cancellation);
    const auto work = [&] {
        for (std::size_t index = 0; queue.claim(index);) lookup(entries[index]);
    };

    // One thread per lookup in flight, never more than `threads`, than there
    // are entries, or than maxLookupsInFlight; each takes the next entry when
    // it is done.
    const auto wanted = std::min({static_cast<std::size_t>(std::max<std::int64_t>(threads, 1)), entries.size(),
                                  maxLookupsInFlight});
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
