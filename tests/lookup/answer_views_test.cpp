#include <gtest/gtest.h>

#include <initializer_list>

#include "lookup/answer_views.h"

namespace ovelund {
namespace {

using dns::Bytes;
using dns::RecordType;

const Bytes exampleCom = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
const Bytes cnameData = {3, 'w', 'w', 'w', 0xc0, 12};
const Bytes ipv4Data = {192, 0, 2, 1};
const Bytes ipv6Data = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes mappedData = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 51, 100, 7};
const Bytes rpData = {5, 'a', 'd', 'm', 'i', 'n', 0, 0};

struct RecordData {
    RecordType type;
    Bytes data;
};

dns::Message replyWith(std::initializer_list<RecordData> records)
{
    dns::Message reply;
    for (const auto& record : records) reply.answers.push_back({exampleCom, record.type, dns::classIn, record.data});
    return reply;
}

TEST(AddressAnswers, GivesOneEntryPerRecordAndPicksTheFirstAddress)
{
    struct Case {
        std::string_view what;
        dns::Message reply;
        std::vector<std::pair<std::string, std::string>> entries;  // A, AAAA
        std::string first4;
        std::string first6;
    };
    const Case cases[] = {
        {"no answers", replyWith({}), {}, "", ""},
        {"CNAME only",
         replyWith({{RecordType::CNAME, cnameData}, {RecordType::CNAME, cnameData}}),
         {{"", ""}, {"", ""}}, "", ""},
        {"CNAME then A",
         replyWith({{RecordType::CNAME, cnameData}, {RecordType::A, ipv4Data}}),
         {{"", ""}, {"192.0.2.1", ""}}, "192.0.2.1", ""},
        {"A and AAAA",
         replyWith({{RecordType::AAAA, ipv6Data}, {RecordType::A, ipv4Data}}),
         {{"", "2001:db8::1"}, {"192.0.2.1", ""}}, "192.0.2.1", "2001:db8::1"},
        {"IPv4-mapped AAAA", replyWith({{RecordType::AAAA, mappedData}}), {{"", "198.51.100.7"}}, "",
         "198.51.100.7"},
        {"RP", replyWith({{RecordType::RP, rpData}}), {{"", ""}}, "", ""},
    };
    for (const auto& c : cases) {
        const auto answers = addressAnswers(c.reply);
        ASSERT_TRUE(answers) << c.what << ": " << answers.error().text();
        ASSERT_EQ(answers->size(), c.entries.size()) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ((*answers)[i].A, c.entries[i].first) << c.what << " #" << i;
            EXPECT_EQ((*answers)[i].AAAA, c.entries[i].second) << c.what << " #" << i;
        }
        EXPECT_EQ(returnOneIP(*answers, 4), c.first4) << c.what;
        EXPECT_EQ(returnOneIP(*answers, 6), c.first6) << c.what;
    }
}

TEST(ReturnOneIP, GivesNothingForAnotherIpVersion)
{
    const std::vector<dnsResponse> answers = {{"192.0.2.1", ""}, {"", "2001:db8::1"}};
    for (const std::int64_t ipVersion : {0, 5, -4, 46}) EXPECT_EQ(returnOneIP(answers, ipVersion), "") << ipVersion;
}

TEST(TxtAnswers, GivesTheStringsOfEveryTxtLikeRecord)
{
    struct Case {
        std::string_view what;
        dns::Message reply;
        std::vector<std::vector<std::string>> entries;
    };
    const Case cases[] = {
        {"no answers", replyWith({}), {}},
        {"two strings in order", replyWith({{RecordType::TXT, {5, '1', '3', '3', '3', '5', 1, '|'}}}),
         {{"13335", "|"}}},
        {"empty strings", replyWith({{RecordType::TXT, {0}}, {RecordType::TXT, {0, 0}}}), {{""}, {"", ""}}},
        {"bytes kept as they are", replyWith({{RecordType::TXT, {2, 0x00, 0xff}}}),
         {{std::string("\x00\xff", 2)}}},
        {"CNAME then TXT", replyWith({{RecordType::CNAME, cnameData}, {RecordType::TXT, {1, 'x'}}}),
         {{}, {"x"}}},
        {"SPF, AVC and RESINFO",
         replyWith({{RecordType::SPF, {1, 's'}}, {RecordType::AVC, {1, 'a'}}, {RecordType::RESINFO, {1, 'r'}}}),
         {{"s"}, {"a"}, {"r"}}},
        {"address records", replyWith({{RecordType::A, ipv4Data}, {RecordType::AAAA, ipv6Data}}), {{}, {}}},
    };
    for (const auto& c : cases) {
        const auto answers = txtAnswers(c.reply);
        ASSERT_TRUE(answers) << c.what << ": " << answers.error().text();
        ASSERT_EQ(answers->size(), c.entries.size()) << c.what;
        for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ((*answers)[i].Txt, c.entries[i]) << c.what;
    }
}

TEST(TxtAnswers, FailsOnAnRpRecord)
{
    const auto answers = txtAnswers(replyWith({{RecordType::TXT, {1, 'x'}}, {RecordType::RP, rpData}}));
    ASSERT_FALSE(answers);
    EXPECT_EQ(answers.error().text(),
              "can't unmarshal json: the text of an RP record cannot be read as a list of strings");
}

TEST(AnswerViews, FailOnRecordDataThatDoesNotFitItsType)
{
    // A parsed reply never holds these; a message put together in code might.
    const auto address = addressAnswers(replyWith({{RecordType::AAAA, ipv4Data}}));
    ASSERT_FALSE(address);
    EXPECT_EQ(address.error().text(), "can't unmarshal json: AAAA record with 4 bytes of data instead of 16");

    const auto txt = txtAnswers(replyWith({{RecordType::TXT, {4, 'x'}}}));
    ASSERT_FALSE(txt);
    EXPECT_EQ(txt.error().text(), "can't unmarshal json: character-string runs past the end of the record data");
}

}  // namespace
}  // namespace ovelund
