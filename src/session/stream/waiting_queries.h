#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

#include "session/pending_queries.h"
#include "session/stream/stream_connection.h"

namespace ovelund::session {

// The queries of a stream session that wait for room on a connection, in
// the order they are to go out, with their nearest deadline at hand.
class WaitingQueries {
public:
    void pushBack(StreamQuery query);
    // Ahead of every other: a query sent before, going again.
    void pushFront(StreamQuery query);
    StreamQuery popFront();
    const StreamQuery& front() const { return queries_.front(); }

    // Whether any waiting query is one that `test` holds for.
    template <typename Test>
    bool any(Test test) const
    {
        return std::ranges::any_of(queries_, test);
    }

    // The queries whose deadline is at or before `now`, in their order.
    std::vector<StreamQuery> takeExpired(Clock::time_point now);

    // No later than the nearest deadline: it may be earlier once the
    // queries that had it are gone, and is exact again after takeExpired.
    std::optional<Clock::time_point> nearestDeadline() const { return nearest_; }

    bool empty() const { return queries_.empty(); }
    std::size_t size() const { return queries_.size(); }

private:
    void noteDeadline(Clock::time_point deadline);

    std::deque<StreamQuery> queries_;
    std::optional<Clock::time_point> nearest_;
};

}  // namespace ovelund::session
