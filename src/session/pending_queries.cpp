/*
 * Holds queries until they are answered, expire or are all taken back. Two indexes cover the same
 * queries, by identifier to match replies and by deadline to find what is due; add() fills both
 * and take() empties both. Identifiers lately answered are kept apart, to tell a repeated reply
 * from an unknown one.
 */
#include "session/pending_queries.h"

#include <algorithm>

#include "dns/query.h"

namespace ovelund::session {

Clock::time_point deadlineAfter(Clock::time_point start, std::chrono::nanoseconds limit)
{
    if (limit <= std::chrono::nanoseconds::zero()) return start;
    const auto length = std::chrono::duration_cast<Clock::duration>(limit);
    // Compared before adding, as the sum could overflow: with 5 ticks left before max(), a length
    // of 10 gives max().
    if (length >= Clock::time_point::max() - start) return Clock::time_point::max();
    return start + length;
}

Result<std::uint16_t> PendingQueries::add(PendingQuery&& query)
{
    for (;;) {
        auto identifier = dns::randomIdentifier();
        if (!identifier) return std::unexpected(identifier.error());
        // An identifier lately answered is drawn again too, or a repeat of the old reply could
        // meet the new query.
        if (byIdentifier_.contains(*identifier) || answeredLately(*identifier)) continue;
        byDeadline_.emplace(query.deadline, *identifier);
        byIdentifier_.emplace(*identifier, std::move(query));
        return *identifier;
    }
}

std::expected<PendingQuery, Mismatch> PendingQueries::takeReply(const dns::Message& reply)
{
    if (!reply.header.isResponse()) return std::unexpected(Mismatch::notAResponse);
    const auto found = byIdentifier_.find(reply.header.identifier);
    if (found == byIdentifier_.end()) {
        return std::unexpected(answeredLately(reply.header.identifier) ? Mismatch::answeredAlready
                                                                        : Mismatch::unknownIdentifier);
    }
    // The query stays pending, so its real reply can still come.
    if (!dns::sameQuestion(reply, found->second.asked)) return std::unexpected(Mismatch::otherQuestion);
    answered_[answeredCount_++ % answeredKept] = reply.header.identifier;
    return take(reply.header.identifier);
}

bool PendingQueries::answeredLately(std::uint16_t identifier) const
{
    // Until the ring has filled once, the slots past the count hold no answered identifier and
    // must not match.
    const std::size_t kept = std::min(answeredCount_, answeredKept);
    return std::find(answered_.begin(), answered_.begin() + static_cast<std::ptrdiff_t>(kept), identifier) !=
           answered_.begin() + static_cast<std::ptrdiff_t>(kept);
}

std::vector<PendingQuery> PendingQueries::takeExpired(Clock::time_point now)
{
    std::vector<PendingQuery> expired;
    // A deadline equal to now has expired. These identifiers do not enter answered_, so a later
    // reply finds them unknown.
    while (!byDeadline_.empty() && byDeadline_.begin()->first <= now) {
        expired.push_back(take(byDeadline_.begin()->second));
    }
    return expired;
}

std::vector<PendingQuery> PendingQueries::takeAll()
{
    std::vector<PendingQuery> all;
    all.reserve(size());
    while (!byDeadline_.empty()) all.push_back(take(byDeadline_.begin()->second));
    return all;
}

std::optional<Clock::time_point> PendingQueries::nearestDeadline() const
{
    if (byDeadline_.empty()) return std::nullopt;
    return byDeadline_.begin()->first;
}

// The identifier must be pending, and its deadline unchanged since add(), as it is part of the key
// erased here.
PendingQuery PendingQueries::take(std::uint16_t identifier)
{
    auto node = byIdentifier_.extract(identifier);
    byDeadline_.erase(std::pair{node.mapped().deadline, identifier});
    return std::move(node.mapped());
}

}  // namespace ovelund::session
