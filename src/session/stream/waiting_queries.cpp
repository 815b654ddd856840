#include "session/stream/waiting_queries.h"

#include <utility>

namespace ovelund::session {

void WaitingQueries::pushBack(StreamQuery query)
{
    noteDeadline(query.query.deadline);
    queries_.push_back(std::move(query));
}

void WaitingQueries::pushFront(StreamQuery query)
{
    noteDeadline(query.query.deadline);
    queries_.push_front(std::move(query));
}

StreamQuery WaitingQueries::popFront()
{
    StreamQuery query = std::move(queries_.front());
    queries_.pop_front();
    if (queries_.empty()) nearest_.reset();
    return query;
}

std::vector<StreamQuery> WaitingQueries::takeExpired(Clock::time_point now)
{
    // A walk over all of them, but only when a deadline comes, which a
    // query leaving does not move: not for every query that goes.
    std::vector<StreamQuery> expired;
    nearest_.reset();
    std::deque<StreamQuery> kept;
    for (StreamQuery& query : queries_) {
        if (query.query.deadline <= now) {
            expired.push_back(std::move(query));
        } else {
            noteDeadline(query.query.deadline);
            kept.push_back(std::move(query));
        }
    }
    queries_.swap(kept);
    return expired;
}

void WaitingQueries::noteDeadline(Clock::time_point deadline)
{
    if (!nearest_ || deadline < *nearest_) nearest_ = deadline;
}

}  // namespace ovelund::session
