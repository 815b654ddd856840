#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "dns/message.h"
#include "dns/record_type.h"
#include "dns/wire.h"

namespace ovelund::dns {

// A standard query in wire form: recursion desired and every other flag
// clear, one question for the name made absolute with the given type and
// class IN, no other records (no EDNS). The identifier is two bytes from the
// system's cryptographic random source, read big-endian.
Result<Bytes> buildQuery(std::string_view name, RecordType type);

// The same with the identifier given, e.g. 0 for transports that send 0.
Result<Bytes> buildQuery(std::string_view name, RecordType type, std::uint16_t identifier);

// The question of a query for the name made absolute, class IN: what a
// reply must ask again to be taken.
Result<Question> questionFor(std::string_view name, RecordType type);

// The query for a question made already.
Bytes buildQuery(const Question& question, std::uint16_t identifier);

// A fresh identifier from the cryptographic random source.
Result<std::uint16_t> randomIdentifier();

// Overwrites the identifier of a message of at least its two first bytes.
void setIdentifier(std::span<std::uint8_t> message, std::uint16_t identifier);

}  // namespace ovelund::dns
