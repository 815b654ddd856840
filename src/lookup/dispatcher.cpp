#include "lookup/dispatcher.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fair_share.h"
#include "lookup/row_lookups.h"
#include "lookup/row_source.h"
#include "net/loop.h"

namespace ovelund {
namespace {

// One loop with its session and its share of the rows.
struct LookupLoop {
    net::Loop loop;
    Result<std::unique_ptr<session::Session>> session{nullptr};
    std::optional<RowLookups> rows;
};

}  // namespace

Status sendRequests(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                    std::int64_t ipVersion, session::Upstream& upstream)
{
    if (entries.empty()) return {};
    RowSource source(entries.size(), cancellation);
    const auto inFlight = std::min({static_cast<std::size_t>(std::max<std::int64_t>(threads, 1)), entries.size(),
                                    maxLookupsInFlight, upstream.maxInFlight()});
    const std::size_t loops = std::clamp<std::size_t>(upstream.loopsFor(inFlight), 1, inFlight);

    // Made here, before any thread starts: the upstream is not shared
    // between threads, and a loop's session lives on the loop's thread.
    std::vector<std::unique_ptr<LookupLoop>> lookupLoops;
    lookupLoops.reserve(loops);
    for (std::size_t index = 0; index < loops; ++index) {
        auto& made = *lookupLoops.emplace_back(std::make_unique<LookupLoop>());
        made.session = upstream.sessionOn(made.loop, index, loops, inFlight);
        Result<session::Session*> session = made.session ? Result<session::Session*>(made.session->get())
                                                         : std::unexpected(made.session.error());
        made.rows.emplace(made.loop, std::move(session), source, entries, ipVersion, fairShare(inFlight, loops, index));
    }

    std::mutex failureMutex;
    std::optional<Error> failure;
    const auto run = [&](LookupLoop& lookupLoop) {
        lookupLoop.rows->start();
        if (auto ran = lookupLoop.loop.run(); !ran) {
            const std::lock_guard lock(failureMutex);
            if (!failure) failure = ran.error();
        }
    };
    std::vector<std::thread> started;
    started.reserve(loops - 1);
    try {
        for (std::size_t index = 1; index < loops; ++index) started.emplace_back(run, std::ref(*lookupLoops[index]));
    } catch (const std::system_error&) {
        // A process or system limit on threads: the loops there are take
        // every row, with fewer in flight.
    }
    run(*lookupLoops[0]);
    for (auto& thread : started) thread.join();
    if (failure) return std::unexpected(*failure);
    return {};
}

}  // namespace ovelund
