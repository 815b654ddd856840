#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_source.h"
#include "base/error.h"

namespace ovelund {

// One record: its fields, and the line on which it begins. The fields are
// views of the reader's buffer where the input holds them as they are, and
// of the record's own text where quotes or line endings had to be undone;
// they stay valid until the record is read into again.
class CsvRecord {
public:
    std::size_t size() const noexcept { return fields_.size(); }
    std::string_view field(std::size_t index) const;
    std::size_t line() const noexcept { return line_; }

private:
    friend class CsvReader;

    // A field in the buffer (`data` set) or at `offset` in text_.
    struct Field {
        const char* data;
        std::size_t offset;
        std::size_t size;
    };

    void clear(std::size_t line);

    std::string text_;  // the fields that could not be views, one after the other
    std::vector<Field> fields_;
    std::size_t line_ = 0;
};

// Reads comma-separated (or otherwise separated) records from a byte source,
// one record at a time:
// - a UTF-8 byte-order mark at the start of the input is skipped (columns
//   count from the byte after it); input that starts as UTF-16 does (FF FE or
//   FE FF) is refused;
// - lines end in LF; CR LF reads as LF, and a CR that is the input's last
//   byte is dropped; any other CR is data;
// - a line that holds only its line ending gives no record (it is counted);
// - Unicode white space before a field is skipped, white space after it kept;
// - a field that begins with a double quote runs to the next lone double
//   quote, which must be followed by the separator or the end of the line;
//   inside it "" is one double quote and separators and line endings are
//   data; any other field must hold no double quote;
// - every record must have as many fields as the first one.
// Lines and fields may be of any length: the buffer grows to hold the
// longest record. Error texts give the line of the record and, for parse
// errors, the line and byte column of the fault.
class CsvReader {
public:
    // The separator is one ASCII character other than a double quote, CR, LF
    // or white space.
    CsvReader(ByteSource& source, char separator);

    // Reads the next record into `record`, reusing its storage; false at the
    // end of the input. A record with an error is never given.
    Result<bool> next(CsvRecord& record);

    // The buffer's first size, so that a small input never takes a large one;
    // it doubles while the source fills every read, up to `blockSize`, and
    // beyond that only for a record that fills half of it.
    static constexpr std::size_t firstBufferSize = 4096;
    static constexpr std::size_t blockSize = std::size_t{1} << 20;

private:
    struct Line;
    enum class Step { record, needMore, inputEnded, decided };

    std::optional<Line> lineAt(std::size_t at) const;
    Result<Step> skipEncodingMark();
    Result<Step> parseRecord(CsvRecord& record);
    Status readMore();

    ByteSource& source_;
    char separator_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;  // the first byte of the next record (or of blank lines before it)
    std::size_t end_ = 0;    // one past the last byte read
    bool inputEnded_ = false;
    bool sourceKeepsUp_ = false;  // the last read filled all the room it was given
    bool atInputStart_ = true;
    std::size_t lineNumber_ = 0;  // lines before start_
    std::optional<std::size_t> fieldCount_;
};

}  // namespace ovelund
