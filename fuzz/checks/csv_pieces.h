#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"

namespace ovelund::fuzz {

// Hands out its text in pieces of at most `piece` bytes, then, if given a
// failure, fails with it: every line ending and quote can fall on a read
// boundary.
class PieceSource final : public ByteSource {
public:
    PieceSource(std::string_view text, std::size_t piece, std::string failure = {})
        : text_(text), piece_(piece), failure_(std::move(failure))
    {
    }

    Result<std::size_t> read(std::span<char> buffer) override;

private:
    std::string_view text_;
    std::size_t piece_;
    std::string failure_;
};

// Every record a CSV reader gives, and the line each starts on, up to the
// end or the first error.
struct CsvOutcome {
    std::vector<std::vector<std::string>> records;
    std::vector<std::size_t> lines;
    std::string error;

    bool operator==(const CsvOutcome&) const = default;
};

CsvOutcome readAllRecords(ByteSource& source, char separator);

}  // namespace ovelund::fuzz
