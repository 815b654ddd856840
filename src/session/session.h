#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "dns/message.h"
#include "dns/record_type.h"
#include "net/loop.h"

namespace ovelund::session {

class ConnectionBudget;

// What one lookup asks: a name (a row's host as dns::lookupName gives it,
// made absolute only in the message) and the record type.
struct Question {
    std::string name;
    dns::RecordType type{};
};

// Runs exactly once, on the loop's thread, never from within the query()
// that handed the question in: the reply whatever its response code, or why
// there is none. The error is the cause alone; the caller adds which name
// could not be resolved.
using Done = std::move_only_function<void(Result<dns::Message>)>;

// Answers a query with the error from the loop, after the caller has
// returned: how a query that fails at once keeps out of its own query().
inline void failFromLoop(net::Loop& loop, Done done, Error error)
{
    loop.defer([done = std::move(done), error = std::move(error)]() mutable { done(std::unexpected(std::move(error))); });
}

// The resolver as one loop's lookups see it: each question becomes a
// message of its own, with its own identifier and time limit, on whatever
// connection of the loop's the transport picks.
class Session {
public:
    virtual ~Session() = default;
    virtual void query(const Question& question, Done done) = 0;
};

// What bounds the queries of one loop's session.
struct Limits {
    // Per query, from query() to done: waiting for a connection and any
    // resend included. Zero or below fails every query at once.
    std::chrono::nanoseconds timeout{0};
    // The most connections of a session that keeps its own budget.
    std::size_t connections = 1;
    // Which of the run's loops the session is on, of how many.
    std::size_t loop = 0;
    std::size_t loops = 1;
    // Queries (or HTTP/2 streams) outstanding at once on one connection.
    std::size_t inFlightPerConnection = 100;
    // How often a query waits for a new connection after one that never
    // opened.
    unsigned resends = 2;
    // What the run's sessions know of the server and the connections they
    // hold together; null: the session keeps its own, with `connections`
    // as its bound.
    std::shared_ptr<ConnectionBudget> budget;
};

}  // namespace ovelund::session
