#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dns/message.h"
#include "net/loop.h"
#include "session/query_standing.h"
#include "session/session.h"

namespace ovelund::session {

using Clock = net::Loop::Clock;

// The instant a time limit from `start` ends; zero or below has passed at
// once, one too long for the clock ends at its last instant.
Clock::time_point deadlineAfter(Clock::time_point start, std::chrono::nanoseconds limit);

// One question on its way through a transport: what it asks, until when,
// and who is waiting for the answer.
struct PendingQuery {
    Question question;
    dns::Question asked;  // in wire form, as the reply must ask it again
    Clock::time_point deadline;
    QueryStanding standing;
    Done done;
    Clock::time_point sentAt{};  // when it last went out on a connection
};

// Why a message read from a connection is no reply to any query on it.
// answeredAlready: a second copy of a reply taken a moment ago.
enum class Mismatch { notAResponse, unknownIdentifier, otherQuestion, answeredAlready };

// The queries outstanding on one connection, by identifier and by deadline.
// Identifiers are drawn at random and drawn again when taken on this
// connection already, or answered on it lately: so a copy of a reply that
// a server sends after the reply is known for what it is.
class PendingQueries {
public:
    // The identifier the query goes with; or the error of the random source,
    // and the query is left with the caller.
    Result<std::uint16_t> add(PendingQuery&& query);

    // The query the reply answers: it must be a response (QR set) with the
    // identifier of a query outstanding here that asks the same question.
    std::expected<PendingQuery, Mismatch> takeReply(const dns::Message& reply);

    // The queries whose deadline is at or before `now`, earliest first.
    std::vector<PendingQuery> takeExpired(Clock::time_point now);
    // Every query, earliest deadline first: the connection is gone.
    std::vector<PendingQuery> takeAll();

    std::optional<Clock::time_point> nearestDeadline() const;
    std::size_t size() const { return byIdentifier_.size(); }
    bool empty() const { return byIdentifier_.empty(); }

private:
    // The identifiers last answered, this many of them.
    static constexpr std::size_t answeredKept = 64;

    PendingQuery take(std::uint16_t identifier);
    bool answeredLately(std::uint16_t identifier) const;

    std::unordered_map<std::uint16_t, PendingQuery> byIdentifier_;
    std::set<std::pair<Clock::time_point, std::uint16_t>> byDeadline_;
    std::array<std::uint16_t, answeredKept> answered_{};
    std::size_t answeredCount_ = 0;  // all time; the last answeredKept are kept
};

}  // namespace ovelund::session
