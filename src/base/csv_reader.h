#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/error.h"

namespace ovelund {

// One record: its fields, and the line on which it begins.
class CsvRecord {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view field(std::size_t index) const;
    std::size_t line() const noexcept { return line_; }

private:
    friend class CsvReader;

    std::string text_;               // every field, one after the other
    std::vector<std::size_t> ends_;  // where each field ends in text_
    std::size_t line_ = 0;
};

// Reads comma-separated (or otherwise separated) records from a byte source,
// one record at a time:
// - lines end in LF; CR LF reads as LF, and a CR that is the input's last
//   byte is dropped; any other CR is data;
// - a line that holds only its line ending gives no record (it is counted);
// - Unicode white space before a field is skipped, white space after it kept;
// - a field that begins with a double quote runs to the next lone double
//   quote, which must be followed by the separator or the end of the line;
//   inside it "" is one double quote and separators and line endings are
//   data; any other field must hold no double quote;
// - every record must have as many fields as the first one.
// Lines and fields may be of any length. Error texts give the line of the
// record and, for parse errors, the line and byte column of the fault.
class CsvReader {
public:
    // The separator is one ASCII character other than a double quote, CR, LF
    // or white space.
    CsvReader(ByteSource& source, char separator);

    // Reads the next record into `record`, reusing its storage; false at the
    // end of the input. A record with an error is never given.
    Result<bool> next(CsvRecord& record);

private:
    Result<bool> readLine();
    Result<bool> parseRecord(CsvRecord& record);

    ByteSource& source_;
    char separator_;
    std::array<char, 4096> buffer_{};
    std::size_t bufferStart_ = 0;
    std::size_t bufferEnd_ = 0;
    bool inputEnded_ = false;
    std::string line_;  // the current line, its line ending as LF
    std::size_t lineNumber_ = 0;
    std::optional<std::size_t> fieldCount_;
};

}  // namespace ovelund
