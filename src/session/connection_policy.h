#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "session/connection_budget.h"
#include "session/query_standing.h"
#include "session/session.h"

namespace ovelund::session {

// What a session knows of one of its connections.
struct ConnectionRecord {
    std::uint32_t group = 0;  // the suspect group it carries alone; 0 for a healthy one
    std::size_t carried = 0;  // queries sent on it so far
    std::size_t answered = 0;
    // The last time a query went out on it or a reply, or part of one,
    // came in.
    std::chrono::steady_clock::time_point lastTraffic{};
};

// How a connection ended.
enum class Ending {
    idle,         // closed by the session with nothing outstanding
    serverDone,   // the server said it is done (with no error): the rest go again as they are
    serverClosed, // the server closed it (end of stream, TLS close)
    broken,       // reset, failed, or a reply that breaks the protocol
    neverOpened,  // no connection was made: nothing was sent
};

// The rules every connection-based transport follows, written once; the
// session does the I/O and asks.
//
// - A connection that ends under its queries makes them suspects, not
//   failures: one of them may be what the server refuses by ending the
//   connection. Suspects go again split in two groups, each alone on a
//   fresh connection; a group whose connection ends again is split again.
//   A query fails for it only when it was alone on a connection that ended
//   before answering anything, and had been a suspect before, so the query
//   that ends connections is found and fails with its own cause while the
//   others are answered.
// - A server that ends connections with nothing outstanding after the same
//   number of answers twice in a row has a limit per connection: no
//   connection is given more, and a connection that ends once it answered
//   that many has no suspects. A server that closes a connection cleanly
//   right after its first answer, with queries still on it, takes one query
//   per connection (RFC 7766 allows it): that is known at once, so the rest
//   go again each on a connection of its own at the same time. Had a query
//   ended it instead (the second on the connection), that query, alone on
//   its next connection, ends it before any answer, which no limit
//   explains: the limit is forgotten and the query fails as above.
// - A connection the server closes cleanly under queries on which nothing
//   came or went for a while (waitedClose) was closed for being quiet, as a
//   server with many connections open does to spare its slots, not for a
//   query: a server reacts to a query it refuses within a round trip or
//   two. The queries go again as they were, suspects among the others (on
//   connections of their own they would keep the server short), on a
//   connection that is open or on a new one after a pause
//   (waitedClosePause), during which the
//   connections with nothing on them go back to the server, and the run
//   holds one connection fewer, since the server is shedding them; they
//   fail for it only at the bound of endings. A reset, or a close that
//   comes soon after the last traffic, is judged as above.
// - Queries spread over the connections, another opened while each has a
//   few outstanding, within the run's budget.
class ConnectionPolicy {
public:
    // Suspects sent this often without an answer fail whatever their group.
    static constexpr unsigned mostEndingsUnder = 8;
    // Another connection is opened while every one has this many outstanding.
    static constexpr std::size_t spreadDepth = 4;
    // Every connection with this many outstanding: the server works on one
    // connection's queries in turn, and more connections shorten the queue.
    static constexpr std::size_t deepQueue = 32;

    // A session whose suspects wait for a connection tries again this soon.
    static constexpr std::chrono::milliseconds suspectRetry{5};
    // A close this long after the last traffic, and after four of the
    // session's fastest answers, is a close for quiet (see the class). Under
    // the shortest idle times servers give connections when busy (a few
    // hundred milliseconds), over the time a refusal takes.
    static constexpr std::chrono::milliseconds quietClose{50};
    // After a close for quiet, no new connection for at least this long,
    // and for up to twice as long (a random part), so that the server has
    // time to free its slots and the loops do not come back all at once.
    static constexpr std::chrono::milliseconds waitedClosePause{100};

    // The session's limits: the run's budget (or, when null, one of the
    // session's own with limits.connections as its bound), which loop of
    // how many it is, at most limits.inFlightPerConnection queries
    // outstanding on one connection, and the connections that never open a
    // query waits for, at most limits.resends.
    explicit ConnectionPolicy(const Limits& limits);

    // How many more queries the connection may take with `load` of them on
    // it (outstanding, or waiting for it to open).
    std::size_t room(const ConnectionRecord& connection, std::size_t load) const;
    // Whether a connection with nothing outstanding is to be closed: it
    // carried what the server answers on one (a server may wait for one
    // more query before it closes), it was opened for suspects and none of
    // its group waits any more (`groupWaits`), or the server is short of
    // connections (shortOfConnections).
    bool retires(const ConnectionRecord& connection, bool groupWaits) const
    {
        return (connection.group != 0 && !groupWaits) || room(connection, 0) == 0 || shortOfConnections();
    }
    // Within the pause after a close for quiet: the server spares its
    // connections, so those with nothing on them go back to it.
    bool shortOfConnections() const { return std::chrono::steady_clock::now() < quietPauseUntil_; }
    // Whether a query of this standing may go on the connection.
    bool fits(const ConnectionRecord& connection, std::size_t load, const QueryStanding& query) const
    {
        return connection.group == query.group && room(connection, load) > 0;
    }
    // Whether a connection with `load` queries on it should rather have a new
    // one opened beside it for the next.
    bool crowded(std::size_t load) const { return load >= spreadDepth; }

    // A slot for a new connection for queries of `group` (0: healthy) if the
    // run's budget has one; `held` is the session's connections, `deep`
    // whether each has a long queue. A slot taken must be given back with
    // ended() or forget().
    bool mayOpen(std::uint32_t group, std::size_t held, bool deep);

    // A connection that `mayOpen` allowed ended at `now`: what becomes of
    // the queries that had no reply. `sent` were out on it, `unsent` waited
    // for it to open. Returns, in the order of `sent` then `unsent`, whether
    // each fails with the connection's cause; the others go again, their
    // standing updated. Without `now` no close is taken for a close for
    // quiet.
    std::vector<bool> ended(const ConnectionRecord& connection, Ending ending, std::span<QueryStanding* const> sent,
                            std::span<QueryStanding* const> unsent,
                            std::optional<std::chrono::steady_clock::time_point> now = std::nullopt);


    // A connection that mayOpen allowed goes with the session, not ended.
    void forget(const ConnectionRecord& connection);

    // A connection ended at `now` (`failed`: for a fault, as its transport
    // tells): until when the session opens no other. A healthy one that
    // failed before answering anything: a busy server may reset a few of
    // the connections that come to it at once, so the next waits, longer
    // after each such failure in a row (up to 640 ms), for a random part of
    // it so that the sessions of other loops do not come back all at once
    // either. One that answered lifts the pause; connections for suspects
    // are expected to end and change nothing.
    std::chrono::steady_clock::time_point pauseAfter(const ConnectionRecord& connection, bool failed,
                                                     std::chrono::steady_clock::time_point now);
    // The later of that pause and the one after a close for quiet.
    std::chrono::steady_clock::time_point pausedUntil() const { return std::max(pausedUntil_, quietPauseUntil_); }

    std::uint32_t newGroup() { return nextGroup_++; }
    // The server's limit of queries per connection; 0 while none is known.
    std::size_t limit() const { return budget_->queriesPerConnection(); }

    // A query was answered, `after` it went out (zero when not known): the
    // run's budget hears of it in batches.
    void answered(std::chrono::steady_clock::duration after = {})
    {
        if (after > std::chrono::steady_clock::duration::zero() && (fastest_ == fastest_.zero() || after < fastest_)) {
            fastest_ = after;
        }
        if (++unreported_ < answerBatch) return;
        budget_->answered(unreported_);
        unreported_ = 0;
    }

    // A query that lost its stream while the others on its connection went
    // on: a suspect now, to go alone on a fresh connection, where a second
    // loss is its own. True when it fails, at the bound of endings.
    bool lostAlone(QueryStanding& query);

private:
    void suspect(const ConnectionRecord& connection, std::span<QueryStanding* const> sent, std::vector<bool>& fails);
    // Alone on a connection that ended before answering anything: true
    // when it fails, for it was a suspect before.
    bool failsAlone(QueryStanding& query);
    // Whether a clean close at `now` under queries is a close for quiet:
    // nothing came or went on the connection for quietClose and for four of
    // the session's fastest answers. Never before the session had an answer.
    bool waitedClose(const ConnectionRecord& connection, std::chrono::steady_clock::time_point now) const;
    void closedForQuiet(std::span<QueryStanding* const> sent, std::vector<bool>& fails,
                        std::chrono::steady_clock::time_point now);
    // A connection ended after `answered` with nothing outstanding.
    void learnFrom(std::size_t answered);
    // One the server closed cleanly under queries soon after its last
    // answer: one answer is the server's limit (see the class).
    void learnOnePerConnection(const ConnectionRecord& connection);

    std::shared_ptr<ConnectionBudget> budget_;
    std::size_t loops_;
    std::size_t loop_;
    std::size_t perConnection_;
    unsigned attempts_;
    std::uint32_t nextGroup_ = 1;
    static constexpr std::size_t answerBatch = 64;
    std::size_t unreported_ = 0;
    // Connections this session holds for suspects.
    std::size_t heldForSuspects_ = 0;
    bool started_ = false;  // whether this loop has asked for a connection yet
    unsigned failuresInARow_ = 0;
    std::chrono::steady_clock::time_point pausedUntil_{};
    std::chrono::steady_clock::time_point quietPauseUntil_{};
    // The session's fastest answer so far; zero before the first.
    std::chrono::steady_clock::duration fastest_{};
};

}  // namespace ovelund::session
