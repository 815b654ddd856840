#pragma once

#include <cstddef>
#include <string_view>

namespace ovelund {

// The most bytes that standard error takes in one piece, even when other
// writers share it: a pipe splits a longer write between theirs.
extern const std::size_t wholeWriteBytes;

// Writes the bytes to standard error, all of them, in as few writes as the
// system takes. What standard error refuses (a reader gone, a full disk, an
// I/O error) is dropped without a word: there is nowhere left to tell, and
// the run goes on to its report.
void writeStandardError(std::string_view bytes);

}  // namespace ovelund
