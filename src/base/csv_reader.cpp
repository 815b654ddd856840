#include "base/csv_reader.h"

#include <algorithm>
#include <string>

#include "base/unicode_space.h"

namespace ovelund {

namespace {

constexpr std::string_view bareQuote = "bare \" in non-quoted-field";
constexpr std::string_view badQuote = "extraneous or missing \" in quoted-field";

std::unexpected<Error> parseError(std::size_t recordLine, std::size_t line, std::size_t column,
                                  std::string_view reason)
{
    std::string text;
    if (line != recordLine) text = "record on line " + std::to_string(recordLine) + "; ";
    text += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    text += reason;
    return fail(std::move(text));
}

bool isLineEnd(std::string_view rest) { return rest.empty() || rest == "\n"; }

}  // namespace

std::string_view CsvRecord::field(std::size_t index) const
{
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(start, ends_[index] - start);
}

CsvReader::CsvReader(ByteSource& source, char separator) : source_(source), separator_(separator) {}

Result<bool> CsvReader::next(CsvRecord& record)
{
    for (;;) {
        auto read = readLine();
        if (!read || !*read) return read;
        if (line_ != "\n") break;
    }
    auto parsed = parseRecord(record);
    if (!parsed) return parsed;
    if (!fieldCount_) {
        fieldCount_ = record.size();
    } else if (record.size() != *fieldCount_) {
        return fail("record on line " + std::to_string(record.line()) + ": wrong number of fields");
    }
    return true;
}

// Reads the next line into line_; false when the input has no more bytes.
Result<bool> CsvReader::readLine()
{
    line_.clear();
    bool ended = false;
    while (!ended) {
        if (bufferStart_ == bufferEnd_) {
            if (inputEnded_) break;
            auto count = source_.read(buffer_);
            if (!count) return std::unexpected(count.error());
            if (*count == 0) {
                inputEnded_ = true;
                break;
            }
            bufferStart_ = 0;
            bufferEnd_ = *count;
        }
        const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
        const auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferEnd_);
        auto stop = std::find(first, last, '\n');
        ended = stop != last;
        if (ended) ++stop;
        line_.append(first, stop);
        bufferStart_ = static_cast<std::size_t>(stop - buffer_.begin());
    }
    if (ended) {
        if (line_.ends_with("\r\n")) line_.erase(line_.size() - 2, 1);
    } else if (line_.ends_with('\r')) {
        line_.pop_back();
    }
    // A last line that was nothing but that CR is no line.
    if (line_.empty()) return false;
    ++lineNumber_;
    return true;
}

Result<bool> CsvReader::parseRecord(CsvRecord& record)
{
    record.text_.clear();
    record.ends_.clear();
    record.line_ = lineNumber_;
    std::string_view rest = line_;
    std::size_t column = 1;
    for (;;) {
        const std::size_t skipped = rest.size() - trimLeadingSpace(rest).size();
        rest.remove_prefix(skipped);
        column += skipped;

        if (!rest.starts_with('"')) {
            const std::size_t separator = rest.find(separator_);
            std::string_view field = rest.substr(0, separator);
            if (separator == std::string_view::npos && field.ends_with('\n')) field.remove_suffix(1);
            if (const std::size_t quote = field.find('"'); quote != std::string_view::npos) {
                return parseError(record.line_, lineNumber_, column + quote, bareQuote);
            }
            record.text_ += field;
            record.ends_.push_back(record.text_.size());
            if (separator == std::string_view::npos) return true;
            rest.remove_prefix(separator + 1);
            column += separator + 1;
            continue;
        }

        rest.remove_prefix(1);
        ++column;
        for (;;) {
            const std::size_t quote = rest.find('"');
            if (quote != std::string_view::npos) {
                record.text_ += rest.substr(0, quote);
                rest.remove_prefix(quote + 1);
                column += quote + 1;
                if (rest.starts_with('"')) {
                    record.text_ += '"';
                    rest.remove_prefix(1);
                    ++column;
                    continue;
                }
                if (rest.starts_with(separator_)) {
                    record.ends_.push_back(record.text_.size());
                    rest.remove_prefix(1);
                    ++column;
                    break;
                }
                if (isLineEnd(rest)) {
                    record.ends_.push_back(record.text_.size());
                    return true;
                }
                return parseError(record.line_, lineNumber_, column - 1, badQuote);
            }
            if (rest.empty()) {
                // The input ended inside the field: the fault is placed just
                // past the last byte read.
                return parseError(record.line_, lineNumber_, column, badQuote);
            }
            record.text_ += rest;
            column += rest.size();
            auto read = readLine();
            if (!read) return read;
            rest = line_;
            if (*read) column = 1;
        }
    }
}

}  // namespace ovelund
