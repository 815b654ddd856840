#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dns/message.h"
#include "dns/wire.h"
#include "session/session.h"

namespace ovelund::testing {

// The limits of a session under test.
session::Limits limitsOf(std::chrono::nanoseconds timeout, std::size_t connections = 1, std::size_t streams = 100);

// "0.<zone>", "1.<zone>", ...: A questions that no two queries share.
std::vector<session::Question> distinctQuestions(std::size_t count, std::string_view zone = "host.example");

// Every one of the replies came (as a message, whatever its response code).
void expectAllAnswered(const std::vector<Result<dns::Message>>& replies);

// The query a transport that sends identifier 0 sends for the question.
dns::Bytes queryWithIdentifierZero(const session::Question& question);

}  // namespace ovelund::testing
