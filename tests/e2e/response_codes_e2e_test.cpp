// What a resolver's error response codes give a row, through the real
// binary: a reply with no answer records is an answer, whatever its code, so
// NXDOMAIN, SERVFAIL and REFUSED to the address query give UNRESOLVED, and to
// the TXT query UNDEFINED; only a query without a reply is an ERROR.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dns/message.h"
#include "support/child_process.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using testing::ReceivedQuery;
using testing::ResponderAction;

constexpr std::uint16_t nxdomain = 3;
constexpr std::uint16_t servfail = 2;
constexpr std::uint16_t refused = 5;

// The first label of a wire-form name.
std::string_view firstLabel(const std::vector<std::uint8_t>& name)
{
    if (name.empty() || name[0] + 1u > name.size()) return {};
    return {reinterpret_cast<const char*>(name.data()) + 1, name[0]};
}

// Address queries: "nxdomain", "servfail" and "refused" get that code and no
// records, any other name 192.0.2.7, whose TXT query gets REFUSED.
std::vector<ResponderAction> answer(const ReceivedQuery& query)
{
    const auto message = dns::parseMessage(query.message);
    if (!message || message->questions.size() != 1) return {};
    const auto& question = message->questions[0];
    if (question.type == dns::RecordType::TXT)
        return {ResponderAction::send(testing::replyTo(query.message, {}, testing::responseFlags | refused))};
    const std::string_view label = firstLabel(question.name);
    for (const auto& [name, code] : {std::pair{"nxdomain", nxdomain}, {"servfail", servfail}, {"refused", refused}}) {
        if (label == name)
            return {ResponderAction::send(testing::replyTo(query.message, {}, testing::responseFlags | code))};
    }
    return {ResponderAction::send(testing::replyTo(query.message, {testing::aRecord(192, 0, 2, 7)}))};
}

TEST(ResponseCodes, AnAnswerWithAnErrorCodeAndNoRecordsIsUnresolvedOrUndefinedNotError)
{
    testing::LoopbackResponder responder("127.0.0.1", answer);
    testing::TempDir dir;
    dir.write("list.csv", "nxdomain.test\nservfail.test\nrefused.test\nasn-refused.test\n");

    const auto outcome = testing::runOvelund({"@" + responder.address("udp"), "-t2", "list.csv"}, dir.path());

    EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(),
                                     {"Can't find IP for 'nxdomain.test' in DNS record",
                                      "Can't find IP for 'servfail.test' in DNS record",
                                      "Can't find IP for 'refused.test' in DNS record",
                                      "Can't find ASN for 'asn-refused.test' with IP '192.0.2.7'"},
                                     {"UNDEFINED;asn-refused.test", "UNRESOLVED;nxdomain.test",
                                      "UNRESOLVED;servfail.test", "UNRESOLVED;refused.test"}));
}

}  // namespace
}  // namespace ovelund
