#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dns/record_type.h"

namespace ovelund::testing {

// QR, RD and RA set, response code 0.
inline constexpr std::uint16_t responseFlags = 0x8180;
inline constexpr std::uint16_t truncatedFlag = 0x0200;

struct AnswerRecord {
    dns::RecordType type;
    std::vector<std::uint8_t> data;
};

AnswerRecord aRecord(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// A reply to a query of one question: the query's identifier and question,
// the flags given, then the answer records, each owned by the question's
// name (a pointer to it) with class IN and a TTL of 300.
std::vector<std::uint8_t> replyTo(std::span<const std::uint8_t> query, const std::vector<AnswerRecord>& answers = {},
                                  std::uint16_t flags = responseFlags);

// A message behind its 2-byte length, as it goes over a stream.
std::vector<std::uint8_t> frameOf(std::span<const std::uint8_t> message);

}  // namespace ovelund::testing
