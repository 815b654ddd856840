/*
 * Settles the queries in the ticket-to-stream table, taking them out before the listener hears of
 * them, so that outstanding() no longer counts them during the callback.
 */
#include "session/quic/quic_exchanges.h"

#include <algorithm>

namespace ovelund::session {

std::optional<std::int64_t> QuicExchanges::forget(std::uint64_t ticket)
{
    const auto found = streamOf_.find(ticket);
    if (found == streamOf_.end()) return std::nullopt;
    const std::int64_t stream = found->second;
    streamOf_.erase(found);
    return stream;
}

void QuicExchanges::report(std::uint64_t ticket, Result<std::vector<std::uint8_t>> outcome)
{
    // QuicSession::noteAnswer compares outstanding() with zero inside answered(), so the query
    // must be gone by then.
    streamOf_.erase(ticket);
    listener_.answered(ticket, std::move(outcome));
}

void QuicExchanges::reportLost(const Error& why)
{
    std::vector<std::uint64_t> unanswered;
    unanswered.reserve(streamOf_.size());
    for (const auto& [ticket, stream] : streamOf_) unanswered.push_back(ticket);
    streamOf_.clear();
    // Tickets grow with time: the oldest query goes again first.
    std::ranges::sort(unanswered);
    listener_.lost(*this, std::move(unanswered), why);
}

}  // namespace ovelund::session
