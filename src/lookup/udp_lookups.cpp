#include "lookup/udp_lookups.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dns/query.h"
#include "dns/udp_exchanges.h"
#include "lookup/dispatcher.h"
#include "lookup/index_queue.h"
#include "lookup/lookup_worker.h"
#include "lookup/resolver_queries.h"

namespace ovelund {

namespace {

// The lookups of one thread: its share of the lookups in flight.
class UdpLookupLoop {
public:
    UdpLookupLoop(const dns::ServerAddress& server, std::int64_t timeout, std::int64_t ipVersion,
                  std::size_t capacity)
        : exchanges_(server, timeout), addressType_(addressTypeFor(ipVersion)), ipVersion_(ipVersion),
          capacity_(capacity)
    {
    }

    void run(IndexQueue& queue, EntryList& entries)
    {
        for (;;) {
            std::size_t index = 0;
            while (exchanges_.inFlight() < capacity_ && queue.claim(index)) startAddressQuery(entries[index]);
            if (exchanges_.inFlight() == 0) return;
            exchanges_.progress();
        }
    }

private:
    void startAddressQuery(data& entry)
    {
        auto query = dns::buildQuery(entry.url, addressType_);
        if (!query) return addressAnswered(entry, std::unexpected(resolveError(entry.url, query.error())));
        exchanges_.start(*query, [this, &entry](Result<dns::Message> reply) {
            if (!reply) return addressAnswered(entry, std::unexpected(resolveError(entry.url, reply.error())));
            addressAnswered(entry, addressAnswers(*reply));
        });
    }

    void addressAnswered(data& entry, const Result<std::vector<dnsResponse>>& answers)
    {
        auto next = afterAddressLookup(entry, answers, ipVersion_);
        if (!next) return;
        auto query = dns::buildQuery(next->name, dns::RecordType::TXT);
        if (!query) return afterAsnLookup(entry, next->address, std::unexpected(resolveError(next->name, query.error())));
        exchanges_.start(*query, [&entry, asn = std::move(*next)](Result<dns::Message> reply) {
            if (!reply) return afterAsnLookup(entry, asn.address, std::unexpected(resolveError(asn.name, reply.error())));
            afterAsnLookup(entry, asn.address, txtAnswers(*reply));
        });
    }

    dns::UdpExchanges exchanges_;
    const dns::RecordType addressType_;
    const std::int64_t ipVersion_;
    const std::size_t capacity_;
};

}  // namespace

Status sendRequestsOverUdp(const CancellationSignal& cancellation, EntryList& entries, std::int64_t threads,
                           const dns::ServerAddress& server, std::int64_t timeout, std::int64_t ipVersion)
{
    if (entries.empty()) return {};
    IndexQueue queue(entries.size(), cancellation);
    const auto inFlight = std::min({static_cast<std::size_t>(std::max<std::int64_t>(threads, 1)), entries.size(),
                                    maxLookupsInFlight});
    const std::size_t loops = std::min<std::size_t>(inFlight, std::max(1u, std::thread::hardware_concurrency()));
    const auto runLoop = [&](std::size_t loop) {
        // The lookups in flight shared out, the first loops taking one more.
        const std::size_t capacity = inFlight / loops + (loop < inFlight % loops ? 1 : 0);
        UdpLookupLoop(server, timeout, ipVersion, capacity).run(queue, entries);
    };

    std::vector<std::thread> threadsStarted;
    threadsStarted.reserve(loops);
    try {
        for (std::size_t loop = 1; loop < loops; ++loop) threadsStarted.emplace_back(runLoop, loop);
    } catch (const std::system_error&) {
        // A process or system limit on threads: fewer lookups in flight.
    }
    runLoop(0);
    for (auto& thread : threadsStarted) thread.join();
    return {};
}

}  // namespace ovelund
