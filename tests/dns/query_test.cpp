#include <gtest/gtest.h>

#include <set>

#include "dns/message.h"
#include "dns/query.h"

namespace ovelund::dns {
namespace {

// Identifier 0xabcd, RD, one question, no other records.
const Bytes exampleComA = {
    0xab, 0xcd, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,
    7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
    0, 1,  // A
    0, 1,  // IN
};

TEST(BuildQuery, WritesOneQuestionWithRecursionDesired)
{
    EXPECT_EQ(buildQuery("example.com", RecordType::A, 0xabcd), exampleComA);
    EXPECT_EQ(buildQuery("example.com.", RecordType::A, 0xabcd), exampleComA);

    const auto txt = buildQuery("x.", RecordType::TXT, 0);
    ASSERT_TRUE(txt);
    EXPECT_EQ(*txt, (Bytes{0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 16, 0, 1}));
}

TEST(BuildQuery, FailsOnANameThatCannotBeWritten)
{
    const auto query = buildQuery("a..b", RecordType::A, 1);
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().text(), "empty label in domain name");
}

TEST(BuildQuery, DrawsAFreshIdentifierEachTime)
{
    std::set<std::uint16_t> identifiers;
    for (int i = 0; i < 16; ++i) {
        auto query = buildQuery("example.com", RecordType::A);
        ASSERT_TRUE(query);
        identifiers.insert(static_cast<std::uint16_t>((*query)[0] << 8 | (*query)[1]));
        setIdentifier(*query, 0xabcd);
        EXPECT_EQ(*query, exampleComA);
    }
    // Sixteen draws of 16 bits all alike would mean the source is broken.
    EXPECT_GT(identifiers.size(), 1u);
}

TEST(BuildQuery, ReadsBackAsTheQuestionAsked)
{
    const auto query = buildQuery("Example.COM", RecordType::AAAA, 7);
    ASSERT_TRUE(query);
    const auto parsed = parseMessage(*query);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->header.identifier, 7);
    EXPECT_FALSE(parsed->header.isResponse());
    ASSERT_EQ(parsed->questions.size(), 1u);
    EXPECT_EQ(parsed->questions[0].type, RecordType::AAAA);
    EXPECT_EQ(parsed->questions[0].questionClass, classIn);
    EXPECT_TRUE(parsed->answers.empty());
}

}  // namespace
}  // namespace ovelund::dns
