#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/loop.h"
#include "dns/message.h"
#include "session/session.h"

namespace ovelund::testing {

// Asks the questions at once through the session and runs its loop until
// each is answered; a question answered twice is a test failure.
std::vector<Result<dns::Message>> askAll(net::Loop& loop, session::Session& session,
                                         const std::vector<session::Question>& questions);

// Asks the questions at once through the upstream that a resolver address
// names, on one loop of its own run to the end in the calling thread, and
// gives each question's outcome in the order asked.
std::vector<Result<dns::Message>> exchangeAll(const std::string& address,
                                              const std::vector<session::Question>& questions,
                                              std::chrono::nanoseconds timeout = std::chrono::seconds(10));

// One question for host.example's A record.
Result<dns::Message> exchangeOne(const std::string& address,
                                 std::chrono::nanoseconds timeout = std::chrono::seconds(10));

}  // namespace ovelund::testing
