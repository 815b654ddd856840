#include "support/session_questions.h"

#include <gtest/gtest.h>

#include <string>

#include "dns/query.h"

namespace ovelund::testing {

session::Limits limitsOf(std::chrono::nanoseconds timeout, std::size_t connections, std::size_t streams)
{
    session::Limits limits;
    limits.timeout = timeout;
    limits.connections = connections;
    limits.inFlightPerConnection = streams;
    return limits;
}

std::vector<session::Question> distinctQuestions(std::size_t count, std::string_view zone)
{
    std::vector<session::Question> questions;
    for (std::size_t i = 0; i < count; ++i) {
        questions.push_back({std::to_string(i) + "." + std::string(zone), dns::RecordType::A});
    }
    return questions;
}

void expectAllAnswered(const std::vector<Result<dns::Message>>& replies)
{
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_TRUE(replies[i]) << "query " << i << ": " << replies[i].error().text();
    }
}

dns::Bytes queryWithIdentifierZero(const session::Question& question)
{
    auto query = dns::buildQuery(question.name, question.type, 0);
    EXPECT_TRUE(query);
    return query ? *query : dns::Bytes{};
}

}  // namespace ovelund::testing
