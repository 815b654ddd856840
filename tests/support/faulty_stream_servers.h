#pragma once

#include <chrono>
#include <string_view>

#include "support/loopback_responder.h"

namespace ovelund::testing {

// Handlers for LoopbackResponder that serve TCP connections the ways a
// server may muddle or end them, each around the handler that answers.

// Every message `answer` sends goes twice, the copy right after it: a
// reply to a query that has had its reply already.
ResponderHandler sendingEveryReplyTwice(ResponderHandler answer);

// The first query of each connection answered after `delay`, then the
// connection closed, whatever else came on it left unread: a server that
// takes one query per connection.
ResponderHandler answeringOneQueryPerConnection(std::chrono::milliseconds delay, ResponderHandler answer);

// A query for `name` (in any letter case) closes its connection at once,
// unanswered, and the queries behind it unread; the others go to `answer`.
ResponderHandler closingAtName(std::string_view name, ResponderHandler answer);

}  // namespace ovelund::testing
