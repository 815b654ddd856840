#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "dns/message.h"

namespace ovelund::dns {
namespace {

constexpr std::uint16_t responseFlags = 0x8180;  // QR, RD, RA

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes u16(std::uint16_t value) { return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}; }

Bytes header(std::uint16_t questions, std::uint16_t answers, std::uint16_t flags = responseFlags)
{
    return concat({u16(0x1234), u16(flags), u16(questions), u16(answers), u16(0), u16(0)});
}

Bytes question(const Bytes& name, RecordType type)
{
    return concat({name, u16(static_cast<std::uint16_t>(type)), u16(classIn)});
}

Bytes record(const Bytes& name, RecordType type, const Bytes& data)
{
    return concat({name, u16(static_cast<std::uint16_t>(type)), u16(classIn), {0, 0, 0x0e, 0x10},
                   u16(static_cast<std::uint16_t>(data.size())), data});
}

const Bytes exampleCom = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
const Bytes toOffset12 = {0xc0, 12};  // where the first question's name starts

// www.example.com: CNAME example.com, example.com A 192.0.2.1, AAAA 2001:db8::1.
const Bytes cnameAAaaa = concat({
    header(1, 3),
    question(concat({{3, 'w', 'w', 'w'}, exampleCom}), RecordType::A),  // example.com at 16
    record(toOffset12, RecordType::CNAME, {0xc0, 16}),
    record({0xc0, 16}, RecordType::A, {192, 0, 2, 1}),
    record({0xc0, 16}, RecordType::AAAA, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
});

TEST(ParseMessage, ReadsQuestionsAndAnswersWithCompressedNames)
{
    const auto message = parseMessage(cnameAAaaa);
    ASSERT_TRUE(message) << message.error().text();
    EXPECT_EQ(message->header.identifier, 0x1234);
    EXPECT_TRUE(message->header.isResponse());
    EXPECT_FALSE(message->header.truncated());
    ASSERT_EQ(message->questions.size(), 1u);
    const Bytes www = concat({{3, 'w', 'w', 'w'}, exampleCom});
    EXPECT_EQ(message->questions[0].name, www);
    EXPECT_EQ(message->questions[0].type, RecordType::A);

    ASSERT_EQ(message->answers.size(), 3u);
    EXPECT_EQ(message->answers[0].name, www);
    EXPECT_EQ(message->answers[0].type, RecordType::CNAME);
    EXPECT_EQ(message->answers[0].data, (Bytes{0xc0, 16}));  // kept as it stands
    EXPECT_EQ(message->answers[1].name, exampleCom);
    EXPECT_EQ(message->answers[1].type, RecordType::A);
    EXPECT_EQ(message->answers[1].recordClass, classIn);
    EXPECT_EQ(message->answers[1].data, (Bytes{192, 0, 2, 1}));
    EXPECT_EQ(message->answers[2].type, RecordType::AAAA);
    EXPECT_EQ(message->answers[2].data.size(), 16u);
}

TEST(ParseMessage, FollowsAChainOfPointers)
{
    // "a" + pointer to "www" + pointer to example.com, reached through two jumps.
    const Bytes message = concat({
        header(1, 2),
        question(concat({{3, 'w', 'w', 'w'}, exampleCom}), RecordType::A),
        record({1, 'a', 0xc0, 12}, RecordType::A, {10, 0, 0, 1}),  // at 33
        record({1, 'b', 0xc0, 33}, RecordType::A, {10, 0, 0, 2}),
    });
    const auto parsed = parseMessage(message);
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->answers.size(), 2u);
    EXPECT_EQ(parsed->answers[1].name, concat({{1, 'b', 1, 'a', 3, 'w', 'w', 'w'}, exampleCom}));
    EXPECT_EQ(parsed->answers[1].data, (Bytes{10, 0, 0, 2}));
}

TEST(ParseMessage, ReadsTheHeaderFlags)
{
    // QR, TC, RD, response code 3 (name error).
    const auto message = parseMessage(concat({header(1, 0, 0x8303), question(exampleCom, RecordType::A)}));
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->header.isResponse());
    EXPECT_TRUE(message->header.truncated());
    EXPECT_EQ(message->header.responseCode(), 3);
    EXPECT_TRUE(message->answers.empty());
}

TEST(ParseMessage, RejectsBadNamesAndPointers)
{
    struct Case {
        std::string_view what;
        Bytes name;  // the question's name, at offset 12
        std::string_view error;
    };
    const std::string longLabel(63, 'x');
    Bytes tooLong;  // four 63-byte labels: 257 bytes with the root
    for (int i = 0; i < 4; ++i) {
        tooLong.push_back(63);
        tooLong.insert(tooLong.end(), longLabel.begin(), longLabel.end());
    }
    tooLong.push_back(0);
    const Case cases[] = {
        {"pointer into itself", {0xc0, 12}, "compression pointer does not lead to an earlier name"},
        {"loop of two pointers", {0xc0, 14, 0xc0, 12}, "compression pointer does not lead to an earlier name"},
        {"loop back to the name's start", {1, 'a', 0xc0, 12}, "compression pointer does not lead to an earlier name"},
        {"pointer into the header's flags", {1, 'a', 0xc0, 2}, "unsupported label type in domain name"},
        {"forward pointer out of the message", {0xc0, 0xff}, "compression pointer past the end of the message"},
        {"pointer cut in half", {0xc0}, "domain name runs past the end of the message"},
        {"label past the end", {5, 'a', 'b'}, "domain name runs past the end of the message"},
        {"no root label", {1, 'a'}, "domain name runs past the end of the message"},
        {"reserved label type", {0x40, 0}, "unsupported label type in domain name"},
        {"name over 255 bytes", tooLong, "domain name longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        // The name is the message's last item, so that running past it runs
        // past the end.
        const auto message = parseMessage(concat({header(1, 0), c.name}));
        ASSERT_FALSE(message) << c.what;
        EXPECT_EQ(message.error().text(), c.error) << c.what;
    }
}

TEST(ParseMessage, RejectsEveryMessageCutShort)
{
    for (std::size_t length = 0; length < cnameAAaaa.size(); ++length) {
        const std::span<const std::uint8_t> cut(cnameAAaaa.data(), length);
        EXPECT_FALSE(parseMessage(cut)) << length;
        EXPECT_EQ(parseHeader(cut).has_value(), length >= 12) << length;
    }
}

TEST(ParseMessage, RejectsMalformedRecordData)
{
    struct Case {
        RecordType type;
        Bytes data;
        std::string_view error;
    };
    const Case cases[] = {
        {RecordType::A, {1, 2, 3}, "A record with 3 bytes of data instead of 4"},
        {RecordType::A, {1, 2, 3, 4, 5}, "A record with 5 bytes of data instead of 4"},
        {RecordType::AAAA, {1, 2, 3, 4}, "AAAA record with 4 bytes of data instead of 16"},
        {RecordType::TXT, {3, 'a', 'b'}, "character-string runs past the end of the record data"},
        {RecordType::SPF, {1, 'a', 1}, "character-string runs past the end of the record data"},
        {RecordType::RESINFO, {2}, "character-string runs past the end of the record data"},
    };
    for (const auto& c : cases) {
        const auto message = parseMessage(concat({header(0, 1), record(exampleCom, c.type, c.data)}));
        ASSERT_FALSE(message) << c.error;
        EXPECT_EQ(message.error().text(), c.error);
    }

    // Other types' data is not looked into.
    EXPECT_TRUE(parseMessage(concat({header(0, 1), record(exampleCom, RecordType::RP, {1, 2, 3})})));
}

TEST(ParseMessage, RejectsRecordDataPastTheEnd)
{
    Bytes message = concat({header(0, 1), record(exampleCom, RecordType::A, {192, 0, 2, 1})});
    message[12 + exampleCom.size() + 9] = 5;  // data length 5, four bytes follow
    const auto parsed = parseMessage(message);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), "record data runs past the end of the message");
}

TEST(ParseMessage, ChecksTheAuthorityAndAdditionalSectionsToo)
{
    // One answer, an NS record in the authority section and an OPT record
    // (root name, type 41) in the additional section.
    Bytes message = concat({header(1, 1), question(exampleCom, RecordType::A),
                            record(toOffset12, RecordType::A, {192, 0, 2, 1}),
                            record(toOffset12, RecordType{2}, {0xc0, 12}), record({0}, RecordType{41}, {})});
    message[9] = 1;   // authority
    message[11] = 1;  // additional
    const auto parsed = parseMessage(message);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->answers.size(), 1u);

    // Cut anywhere in those sections, or announcing more than it holds.
    const std::size_t answersEnd = message.size() - 11 - 14;
    for (std::size_t length = answersEnd; length < message.size(); ++length) {
        EXPECT_FALSE(parseMessage(std::span<const std::uint8_t>(message.data(), length))) << length;
    }
    message[11] = 2;
    EXPECT_FALSE(parseMessage(message));
}

TEST(SameQuestion, WantsOneQuestionOfTheSameTypeAndName)
{
    const auto messageAsking = [](std::initializer_list<Question> questions) {
        Message message;
        message.questions = questions;
        return message;
    };
    const Bytes exampleComUpper = {7, 'E', 'X', 'A', 'M', 'P', 'L', 'E', 3, 'c', 'O', 'm', 0};
    const Bytes exampleNet = {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'n', 'e', 't', 0};
    const Question asked{exampleCom, RecordType::A, classIn};

    struct Case {
        std::string_view what;
        Message reply;
        bool same;
    };
    const Case cases[] = {
        {"same", messageAsking({{exampleCom, RecordType::A, classIn}}), true},
        {"letter case differs", messageAsking({{exampleComUpper, RecordType::A, classIn}}), true},
        {"other type", messageAsking({{exampleCom, RecordType::AAAA, classIn}}), false},
        {"other name", messageAsking({{exampleNet, RecordType::A, classIn}}), false},
        {"no question", messageAsking({}), false},
        {"two questions",
         messageAsking({{exampleCom, RecordType::A, classIn}, {exampleCom, RecordType::A, classIn}}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameQuestion(c.reply, asked), c.same) << c.what;
}

}  // namespace
}  // namespace ovelund::dns
