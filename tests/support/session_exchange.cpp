#include "support/session_exchange.h"

#include <gtest/gtest.h>

#include <optional>

#include "net/loop.h"
#include "session/upstream.h"

namespace ovelund::testing {

std::vector<Result<dns::Message>> askAll(net::Loop& loop, session::Session& session,
                                         const std::vector<session::Question>& questions)
{
    std::vector<std::optional<Result<dns::Message>>> outcomes(questions.size());
    std::size_t unanswered = questions.size();
    for (std::size_t i = 0; i < questions.size(); ++i) {
        session.query(questions[i], [&, i](Result<dns::Message> reply) {
            EXPECT_FALSE(outcomes[i]) << "answered twice";
            outcomes[i] = std::move(reply);
            if (--unanswered == 0) loop.stop();
        });
    }
    if (auto ran = loop.run(); !ran) return std::vector<Result<dns::Message>>(questions.size(), std::unexpected(ran.error()));
    std::vector<Result<dns::Message>> results;
    for (auto& outcome : outcomes) results.push_back(outcome ? std::move(*outcome) : ovelund::fail("never answered"));
    return results;
}

std::vector<Result<dns::Message>> exchangeAll(const std::string& address,
                                              const std::vector<session::Question>& questions,
                                              std::chrono::nanoseconds timeout)
{
    session::ResolverUpstream upstream(address, timeout.count());
    net::Loop loop;
    auto madeSession = upstream.sessionOn(loop, 0, 1, questions.size());
    if (!madeSession) return std::vector<Result<dns::Message>>(questions.size(), std::unexpected(madeSession.error()));
    return askAll(loop, **madeSession, questions);
}

Result<dns::Message> exchangeOne(const std::string& address, std::chrono::nanoseconds timeout)
{
    return exchangeAll(address, {{"host.example", dns::RecordType::A}}, timeout).front();
}

}  // namespace ovelund::testing
