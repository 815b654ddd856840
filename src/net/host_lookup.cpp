#include "net/host_lookup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "net/system_resolver.h"

namespace ovelund::net {
namespace {

// Shared by the caller and the thread that runs the system's lookup, so that
// a caller that stops waiting leaves the thread something valid to finish into.
struct PendingLookup {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::vector<IpAddress>>> result;
};

Result<std::vector<IpAddress>> waitForLookup(const std::string& host, const Deadline& deadline)
{
    if (deadline.passed()) return fail(std::string(timedOutReason));
    auto pending = std::make_shared<PendingLookup>();
    try {
        std::thread([pending, host] {
            auto result = systemResolve(host);
            const std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
            pending->done.notify_one();
        }).detach();
    } catch (const std::system_error& error) {
        return fail(std::string("can't start the lookup: ") + error.what());
    }

    std::unique_lock lock(pending->mutex);
    while (!pending->result) {
        const auto left = deadline.remaining();
        if (left == Deadline::Clock::duration::zero()) return fail(std::string(timedOutReason));
        // Bounded, so that the far end of a huge time limit never reaches
        // the clock conversions inside the wait.
        pending->done.wait_for(lock, std::min<Deadline::Clock::duration>(left, std::chrono::hours(1)));
    }
    return std::move(*pending->result);
}

}  // namespace

Result<std::vector<IpAddress>> lookupHost(const std::string& host, const Deadline& deadline)
{
    auto addresses = waitForLookup(host, deadline);
    if (!addresses) return fail("resolving hostname: " + host, addresses.error());
    std::stable_partition(addresses->begin(), addresses->end(), [](const IpAddress& address) { return address.isIpv4; });
    return addresses;
}

}  // namespace ovelund::net
