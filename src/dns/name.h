#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "dns/wire.h"

namespace ovelund::dns {

// Appends "." unless the name ends in an unescaped dot; a final dot after an
// odd number of backslashes is itself escaped, so a dot is appended then.
std::string makeAbsolute(std::string_view name);

// The wire form (length-prefixed labels ending in the root label) of an
// absolute name in presentation form: "\." is a dot inside a label, "\DDD" the
// byte of decimal value DDD, a backslash before any other character that
// character. Fails on an escape cut short, an empty label, a label over 63
// bytes, a wire form over 255 bytes, or a name that is not absolute.
Result<Bytes> encodeName(std::string_view absoluteName);

// Reads the name at `offset` of a whole message, following compression
// pointers, and returns its uncompressed wire form; `offset` moves past the
// name where it stands. Every pointer has to lead to a name that starts
// before everything read so far, which rules out loops.
Result<Bytes> readName(std::span<const std::uint8_t> message, std::size_t& offset);

// Two wire-form names that differ at most in ASCII letter case.
bool sameNameIgnoringCase(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace ovelund::dns
