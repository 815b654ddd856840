#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "dns/record_type.h"
#include "dns/wire.h"

namespace ovelund::dns {

struct Header {
    std::uint16_t identifier = 0;
    std::uint16_t flags = 0;
    std::uint16_t questionCount = 0;
    std::uint16_t answerCount = 0;
    std::uint16_t authorityCount = 0;
    std::uint16_t additionalCount = 0;

    bool isResponse() const { return (flags & 0x8000) != 0; }
    bool truncated() const { return (flags & 0x0200) != 0; }  // TC
    std::uint8_t responseCode() const { return static_cast<std::uint8_t>(flags & 0x000f); }
};

struct Question {
    Bytes name;  // uncompressed wire form
    RecordType type{};
    std::uint16_t questionClass = 0;
};

struct Record {
    Bytes name;  // uncompressed wire form
    RecordType type{};
    std::uint16_t recordClass = 0;
    // As it stands in the message: names inside it may be compressed.
    Bytes data;
};

// A parsed message: header, question section and answer section. The
// authority and additional sections are not read.
struct Message {
    Header header;
    std::vector<Question> questions;
    std::vector<Record> answers;
};

// Only the 12-byte header, e.g. to see the identifier and the TC flag of a
// truncated reply whose sections may be cut short.
Result<Header> parseHeader(std::span<const std::uint8_t> message);

// Header, questions and answers, names decompressed. A message cut short, a
// bad name or compression pointer, or the malformed data of an A, AAAA or
// TXT-like record is an error.
Result<Message> parseMessage(std::span<const std::uint8_t> message);

// Whether the reply asks the query's question: it has exactly one question,
// of the same type, for a name that differs at most in ASCII letter case.
bool sameQuestion(const Message& reply, const Question& asked);

}  // namespace ovelund::dns
