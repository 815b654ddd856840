#pragma once

#include <utility>

#include "base/error.h"
#include "net/loop.h"
#include "session/session.h"

namespace ovelund::session {

// Answers every query with one error: a resolver that cannot be reached at
// all, such as a host name that cannot be looked up.
class FailingSession final : public Session {
public:
    FailingSession(net::Loop& loop, Error error) : loop_(loop), error_(std::move(error)) {}

    void query(const Question&, Done done) override
    {
        failFromLoop(loop_, std::move(done), error_);
    }

private:
    net::Loop& loop_;
    Error error_;
};

}  // namespace ovelund::session
