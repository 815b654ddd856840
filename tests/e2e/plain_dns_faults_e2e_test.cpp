// Replies that a real server would not send, from a responder inside the
// test, through the real binary: each fault ends in its entry's outcome and
// log line, without a crash and within the time limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns/message.h"
#include "dns/query.h"
#include "dns/wire.h"
#include "support/child_process.h"
#include "support/dns_reply.h"
#include "support/loopback_responder.h"
#include "support/run_checks.h"
#include "support/temp_dir.h"

namespace ovelund {
namespace {

using dns::RecordType;
using testing::aRecord;
using testing::AnswerRecord;
using testing::Bytes;
using testing::LoopbackResponder;
using testing::ReceivedQuery;
using testing::replyTo;
using testing::ResponderAction;
using testing::TempDir;
using testing::Transport;
using Actions = std::vector<ResponderAction>;

constexpr std::string_view host = "host.example";

// The address that the good answer carries, and one that only a reply the
// tool should not take carries; each has an AS number of its own.
AnswerRecord goodAddress() { return aRecord(192, 0, 2, 1); }
AnswerRecord wrongAddress() { return aRecord(198, 51, 100, 7); }

AnswerRecord txtRecord(std::string_view text)
{
    Bytes data{static_cast<std::uint8_t>(text.size())};
    data.insert(data.end(), text.begin(), text.end());
    return {RecordType::TXT, data};
}

std::optional<dns::Question> questionOf(const Bytes& query)
{
    auto message = dns::parseMessage(query);
    if (!message || message->questions.size() != 1) return std::nullopt;
    return message->questions[0];
}

// Whether a TXT query asks for the good address's name, 1.2.0.192.<zone>.
bool asksForGoodAddress(const dns::Question& question)
{
    const Bytes reversed{1, '1', 1, '2', 1, '0', 3, '1', '9', '2'};
    return question.name.size() > reversed.size() && std::equal(reversed.begin(), reversed.end(), question.name.begin());
}

Actions send(Bytes message) { return {ResponderAction::send(std::move(message))}; }

Actions goodAddressReply(const Bytes& query) { return send(replyTo(query, {goodAddress()})); }

// AS64496 for the good address, AS64497 for any other.
Actions goodTxtReply(const Bytes& query, const dns::Question& question)
{
    return send(replyTo(query, {txtRecord(asksForGoodAddress(question) ? "64496 | 192.0.2.0/24" : "64497 | other")}));
}

Bytes withIdentifier(Bytes message, std::uint16_t identifier)
{
    message[0] = static_cast<std::uint8_t>(identifier >> 8);
    message[1] = static_cast<std::uint8_t>(identifier & 0xff);
    return message;
}

std::uint16_t otherIdentifier(const Bytes& query) { return static_cast<std::uint16_t>(dns::readU16(query, 0) ^ 0xffff); }

Bytes garbageAfterIdentifier(const Bytes& query) { return {query[0], query[1], 0xde, 0xad, 0xbe}; }

Bytes cutShort(const Bytes& query)
{
    Bytes reply = replyTo(query, {goodAddress()});
    reply.resize(reply.size() - 2);
    return reply;
}

// The answer's owner name points at itself.
Bytes compressionLoop(const Bytes& query)
{
    Bytes reply = replyTo(query, {goodAddress()});
    const std::size_t owner = query.size();  // the answer follows header and question
    reply[owner] = static_cast<std::uint8_t>(0xc0 | (owner >> 8));
    reply[owner + 1] = static_cast<std::uint8_t>(owner & 0xff);
    return reply;
}

struct Fault {
    std::string name;
    std::string scheme;
    // Answers the address query (A); nullptr for the good answer.
    Actions (*address)(const ReceivedQuery&);
    // Answers the TXT query; nullptr for the good answer.
    Actions (*txt)(const ReceivedQuery&);
    std::string asn;
    // The entry's log line; "<port>" stands for the responder's port,
    // "<id>" for the identifier of the last query sent.
    std::string line;
};

std::string filledIn(std::string text, std::string_view placeholder, const std::string& value)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

const std::string found = "AS64496  host.example";
const std::string lookupFailed = "Can't finish DNS lookup for 'host.example': can't resolve 'host.example': ";
const std::string txtFailed = "Can't find ASN for 'host.example' with IP '192.0.2.1': can't resolve "
                              "'1.2.0.192.origin.asn.cymru.com.': ";

TEST(PlainDnsFaults, EachFaultEndsInItsOutcomeAndLine)
{
    const std::vector<Fault> faults = {
        {"udp: a reply with another identifier before the reply", "udp",
         [](const ReceivedQuery& query) {
             return Actions{
                 ResponderAction::send(withIdentifier(replyTo(query.message, {wrongAddress()}), otherIdentifier(query.message))),
                 ResponderAction::send(replyTo(query.message, {goodAddress()}))};
         },
         nullptr, "AS64496", found},
        {"udp: a reply from another port before the reply", "udp",
         [](const ReceivedQuery& query) {
             return Actions{ResponderAction::sendFromOtherSocket(replyTo(query.message, {wrongAddress()})),
                            ResponderAction::send(replyTo(query.message, {goodAddress()}))};
         },
         nullptr, "AS64496", found},
        {"udp: a reply to another question, then the reply over TCP", "udp",
         [](const ReceivedQuery& query) {
             if (query.transport == Transport::tcp) return goodAddressReply(query.message);
             auto other = dns::buildQuery("other.example", RecordType::A, dns::readU16(query.message, 0));
             return other ? send(replyTo(*other, {wrongAddress()})) : Actions{};
         },
         nullptr, "AS64496", found},
        {"udp: garbage after the identifier", "udp",
         [](const ReceivedQuery& query) { return send(garbageAfterIdentifier(query.message)); }, nullptr, "ERROR",
         lookupFailed + "read udp 127.0.0.1:<port>: invalid reply: message of 5 bytes is shorter than a header"},
        {"udp: only garbage with another identifier", "udp",
         [](const ReceivedQuery& query) {
             return send(withIdentifier(garbageAfterIdentifier(query.message), otherIdentifier(query.message)));
         },
         nullptr, "ERROR", lookupFailed + "read udp 127.0.0.1:<port>: timed out"},
        {"udp: a reply cut short", "udp", [](const ReceivedQuery& query) { return send(cutShort(query.message)); },
         nullptr, "ERROR", lookupFailed + "read udp 127.0.0.1:<port>: invalid reply: record data runs past the end of the message"},
        {"udp: a compression loop", "udp",
         [](const ReceivedQuery& query) { return send(compressionLoop(query.message)); }, nullptr, "ERROR",
         lookupFailed + "read udp 127.0.0.1:<port>: invalid reply: compression pointer does not lead to an earlier name"},
        {"udp: a compression loop in the TXT reply", "udp", nullptr,
         [](const ReceivedQuery& query) { return send(compressionLoop(query.message)); }, "ERROR",
         txtFailed + "read udp 127.0.0.1:<port>: invalid reply: compression pointer does not lead to an earlier name"},
        {"tcp: a reply with another identifier", "tcp",
         [](const ReceivedQuery& query) {
             return send(withIdentifier(replyTo(query.message, {goodAddress()}), otherIdentifier(query.message)));
         },
         nullptr, "ERROR",
         lookupFailed + "read tcp 127.0.0.1:<port>: reply identifier <other id> does not match the query's <id>"},
        {"tcp: garbage after the identifier", "tcp",
         [](const ReceivedQuery& query) { return send(garbageAfterIdentifier(query.message)); }, nullptr, "ERROR",
         lookupFailed + "read tcp 127.0.0.1:<port>: invalid reply: message of 5 bytes is shorter than a header"},
        {"tcp: a frame cut short by the end of the connection", "tcp",
         [](const ReceivedQuery& query) {
             Bytes frame{0, 64};
             const Bytes reply = replyTo(query.message, {goodAddress()});
             frame.insert(frame.end(), reply.begin(), reply.begin() + 20);
             return Actions{ResponderAction::sendRaw(frame), ResponderAction::close()};
         },
         nullptr, "ERROR", lookupFailed + "read tcp 127.0.0.1:<port>: connection closed before the whole reply arrived"},
        {"tcp: a compression loop in the TXT reply", "tcp", nullptr,
         [](const ReceivedQuery& query) { return send(compressionLoop(query.message)); }, "ERROR",
         txtFailed + "read tcp 127.0.0.1:<port>: invalid reply: compression pointer does not lead to an earlier name"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        LoopbackResponder responder("127.0.0.1", [&fault](const ReceivedQuery& query) {
            const auto question = questionOf(query.message);
            if (question && question->type == RecordType::TXT)
                return fault.txt != nullptr ? fault.txt(query) : goodTxtReply(query.message, *question);
            return fault.address != nullptr ? fault.address(query) : goodAddressReply(query.message);
        });
        TempDir dir;
        dir.write("list.csv", std::string(host) + "\n");
        auto outcome = testing::runOvelund({"@" + responder.address(fault.scheme), "-t1", "list.csv"}, dir.path());

        const auto queries = responder.queries();
        ASSERT_FALSE(queries.empty());
        // The last query asked: a connection that breaks the protocol has its
        // query sent again, with a new identifier, before the row fails.
        const Bytes& addressQuery = queries.back().message;
        std::string line = filledIn(fault.line, "<port>", std::to_string(responder.port()));
        line = filledIn(line, "<other id>", std::to_string(otherIdentifier(addressQuery)));
        line = filledIn(line, "<id>", std::to_string(dns::readU16(addressQuery, 0)));
        EXPECT_TRUE(testing::ranToTheEnd(outcome, dir.path(), {line}, {fault.asn + ";" + std::string(host)}));
    }
}

}  // namespace
}  // namespace ovelund
