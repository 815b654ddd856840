#include "dns/message.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dns/name.h"
#include "dns/rdata.h"

namespace ovelund::dns {

namespace {

constexpr std::size_t questionFixedSize = 4;  // type, class
constexpr std::size_t recordFixedSize = 10;   // type, class, TTL, data length

// The data formats that readers of the answers rely on are checked here, so
// that a malformed record fails the reply as a whole.
Status checkRecordData(RecordType type, std::span<const std::uint8_t> data)
{
    if (type == RecordType::A) {
        if (auto read = readAData(data); !read) return std::unexpected(read.error());
    } else if (type == RecordType::AAAA) {
        if (auto read = readAaaaData(data); !read) return std::unexpected(read.error());
    } else if (holdsStrings(type)) {
        if (auto read = readStringsData(data); !read) return std::unexpected(read.error());
    }
    return {};
}

Result<Question> readQuestion(std::span<const std::uint8_t> message, std::size_t& offset)
{
    auto name = readName(message, offset);
    if (!name) return std::unexpected(name.error());
    if (message.size() - offset < questionFixedSize) return fail("question runs past the end of the message");
    Question question{std::move(*name), static_cast<RecordType>(readU16(message, offset)),
                      readU16(message, offset + 2)};
    offset += questionFixedSize;
    return question;
}

Result<Record> readRecord(std::span<const std::uint8_t> message, std::size_t& offset)
{
    auto name = readName(message, offset);
    if (!name) return std::unexpected(name.error());
    if (message.size() - offset < recordFixedSize) return fail("record runs past the end of the message");
    const auto type = static_cast<RecordType>(readU16(message, offset));
    const std::uint16_t recordClass = readU16(message, offset + 2);
    const std::size_t dataLength = readU16(message, offset + 8);
    offset += recordFixedSize;
    if (message.size() - offset < dataLength) return fail("record data runs past the end of the message");
    const auto data = message.subspan(offset, dataLength);
    offset += dataLength;
    if (auto checked = checkRecordData(type, data); !checked) return std::unexpected(checked.error());
    return Record{std::move(*name), type, recordClass, Bytes(data.begin(), data.end())};
}

}  // namespace

Result<Header> parseHeader(std::span<const std::uint8_t> message)
{
    if (message.size() < headerSize)
        return fail("message of " + std::to_string(message.size()) + " bytes is shorter than a header");
    return Header{readU16(message, 0), readU16(message, 2), readU16(message, 4),
                  readU16(message, 6), readU16(message, 8), readU16(message, 10)};
}

Result<Message> parseMessage(std::span<const std::uint8_t> message)
{
    auto header = parseHeader(message);
    if (!header) return std::unexpected(header.error());
    Message parsed{*header, {}, {}};
    std::size_t offset = headerSize;
    // The counts come from the sender: reserve no more than the bytes can hold.
    const std::size_t room = message.size() - headerSize;
    parsed.questions.reserve(std::min<std::size_t>(header->questionCount, room / (1 + questionFixedSize)));
    for (std::uint16_t i = 0; i < header->questionCount; ++i) {
        auto question = readQuestion(message, offset);
        if (!question) return std::unexpected(question.error());
        parsed.questions.push_back(std::move(*question));
    }
    parsed.answers.reserve(std::min<std::size_t>(header->answerCount, room / (1 + recordFixedSize)));
    for (std::uint16_t i = 0; i < header->answerCount; ++i) {
        auto record = readRecord(message, offset);
        if (!record) return std::unexpected(record.error());
        parsed.answers.push_back(std::move(*record));
    }
    // Nothing reads the other two sections, but a message cut short or
    // malformed there is no reply to trust either.
    const unsigned otherRecords = unsigned{header->authorityCount} + header->additionalCount;
    for (unsigned i = 0; i < otherRecords; ++i) {
        if (auto record = readRecord(message, offset); !record) return std::unexpected(record.error());
    }
    return parsed;
}

bool sameQuestion(const Message& reply, const Question& asked)
{
    if (reply.questions.size() != 1) return false;
    const Question& got = reply.questions.front();
    return got.type == asked.type && sameNameIgnoringCase(got.name, asked.name);
}

}  // namespace ovelund::dns
