#include "base/csv_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/unicode_space.h"

namespace ovelund {

namespace {

constexpr std::string_view bareQuote = "bare \" in non-quoted-field";
constexpr std::string_view badQuote = "extraneous or missing \" in quoted-field";
constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

std::unexpected<Error> parseError(std::size_t recordLine, std::size_t line, std::size_t column,
                                  std::string_view reason)
{
    std::string text;
    if (line != recordLine) text = "record on line " + std::to_string(recordLine) + "; ";
    text += "parse error on line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    text += reason;
    return fail(std::move(text));
}

std::size_t find(std::string_view text, char c)
{
    if (text.empty()) return std::string_view::npos;
    const void* found = std::memchr(text.data(), c, text.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : std::string_view::npos;
}

// White space before a field, with the ASCII bytes that are none decided
// without decoding.
std::size_t leadingSpace(std::string_view text)
{
    if (text.empty()) return 0;
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80 && first != ' ' && (first < '\t' || first > '\r')) return 0;
    return text.size() - trimLeadingSpace(text).size();
}

}  // namespace

// A line of the buffer: its text without the line ending (CR LF, LF, or a
// CR that ends the input), whether a LF ended it, and where the next begins.
struct CsvReader::Line {
    std::string_view text;
    bool ended;
    std::size_t next;

    // The input's end: no more bytes, or only the CR that ends it.
    bool isInputEnd() const { return !ended && text.empty(); }
};

std::string_view CsvRecord::field(std::size_t index) const
{
    const Field& field = fields_[index];
    if (field.data) return {field.data, field.size};
    return std::string_view(text_).substr(field.offset, field.size);
}

void CsvRecord::clear(std::size_t line)
{
    text_.clear();
    fields_.clear();
    line_ = line;
}

CsvReader::CsvReader(ByteSource& source, char separator) : source_(source), separator_(separator) {}

// The line that begins at `at`, or nothing while its end has not been read.
std::optional<CsvReader::Line> CsvReader::lineAt(std::size_t at) const
{
    const std::string_view rest(buffer_.get() + at, end_ - at);
    const std::size_t lineFeed = find(rest, '\n');
    if (lineFeed == std::string_view::npos && !inputEnded_) return std::nullopt;
    const bool ended = lineFeed != std::string_view::npos;
    std::string_view text = rest.substr(0, lineFeed);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return Line{text, ended, ended ? at + lineFeed + 1 : end_};
}

Result<bool> CsvReader::next(CsvRecord& record)
{
    for (;;) {
        Result<Step> step = atInputStart_ ? skipEncodingMark() : parseRecord(record);
        if (!step) return std::unexpected(step.error());
        if (*step == Step::record) return true;
        if (*step == Step::inputEnded) return false;
        if (*step == Step::needMore) {
            if (auto read = readMore(); !read) return std::unexpected(read.error());
        }
    }
}

// Gives needMore until it has seen enough of the input's first bytes, then
// decided.
Result<CsvReader::Step> CsvReader::skipEncodingMark()
{
    const std::string_view start(buffer_.get() + start_, end_ - start_);
    const auto mayBegin = [&](std::string_view mark) {
        return start.size() < mark.size() && mark.starts_with(start);
    };
    if (!inputEnded_ && (mayBegin(utf8Mark) || mayBegin("\xFF\xFE") || mayBegin("\xFE\xFF"))) return Step::needMore;
    if (start.starts_with("\xFF\xFE")) {
        return fail("the file is encoded in UTF-16LE (it begins with the bytes FF FE): only UTF-8 is read");
    }
    if (start.starts_with("\xFE\xFF")) {
        return fail("the file is encoded in UTF-16BE (it begins with the bytes FE FF): only UTF-8 is read");
    }
    if (start.starts_with(utf8Mark)) start_ += utf8Mark.size();
    atInputStart_ = false;
    return Step::decided;
}

// Parses the record at start_ from the buffer; consumes it (and the blank
// lines before it) only when it is whole, so that after needMore the same
// record is parsed again from its start with more bytes.
Result<CsvReader::Step> CsvReader::parseRecord(CsvRecord& record)
{
    std::size_t lines = lineNumber_;
    auto line = lineAt(start_);
    for (;;) {
        if (!line) return Step::needMore;
        if (line->isInputEnd()) {
            start_ = end_;
            return Step::inputEnded;
        }
        ++lines;
        if (!line->ended || !line->text.empty()) break;
        line = lineAt(line->next);
    }

    record.clear(lines);
    std::string_view rest = line->text;
    std::size_t column = 1;
    for (;;) {
        const std::size_t skipped = leadingSpace(rest);
        rest.remove_prefix(skipped);
        column += skipped;

        if (!rest.starts_with('"')) {
            const std::size_t separator = find(rest, separator_);
            const std::string_view field = rest.substr(0, separator);
            if (const std::size_t quote = find(field, '"'); quote != std::string_view::npos) {
                return parseError(record.line_, lines, column + quote, bareQuote);
            }
            record.fields_.push_back({field.data(), 0, field.size()});
            if (separator == std::string_view::npos) break;
            rest.remove_prefix(separator + 1);
            column += separator + 1;
            continue;
        }

        rest.remove_prefix(1);
        ++column;
        // A view of the buffer until a doubled quote or a line ending has to
        // be undone; from then on a copy in the record's text.
        std::optional<std::size_t> copyStart;
        const char* const viewStart = rest.data();
        const auto copyFrom = [&](std::string_view piece) {
            copyStart = record.text_.size();
            record.text_.append(viewStart, static_cast<std::size_t>(piece.data() - viewStart) + piece.size());
        };
        bool lastField = false;
        for (;;) {
            const std::size_t quote = find(rest, '"');
            if (quote == std::string_view::npos) {
                column += rest.size();
                if (!line->ended) return parseError(record.line_, lines, column, badQuote);
                if (copyStart) {
                    record.text_ += rest;
                } else {
                    copyFrom(rest);
                }
                record.text_ += '\n';
                ++column;
                line = lineAt(line->next);
                if (!line) return Step::needMore;
                // The input ended inside the field: the fault is placed just
                // past the last byte read.
                if (line->isInputEnd()) return parseError(record.line_, lines, column, badQuote);
                ++lines;
                column = 1;
                rest = line->text;
                continue;
            }
            const std::string_view piece = rest.substr(0, quote);
            rest.remove_prefix(quote + 1);
            column += quote + 1;
            if (rest.starts_with('"')) {
                if (copyStart) {
                    record.text_ += piece;
                } else {
                    copyFrom(piece);
                }
                record.text_ += '"';
                rest.remove_prefix(1);
                ++column;
                continue;
            }
            if (!rest.empty() && !rest.starts_with(separator_)) {
                return parseError(record.line_, lines, column - 1, badQuote);
            }
            if (copyStart) {
                record.text_ += piece;
                record.fields_.push_back({nullptr, *copyStart, record.text_.size() - *copyStart});
            } else {
                record.fields_.push_back({viewStart, 0, piece.size()});
            }
            lastField = rest.empty();
            if (!lastField) {
                rest.remove_prefix(1);
                ++column;
            }
            break;
        }
        if (lastField) break;
    }

    if (!fieldCount_) {
        fieldCount_ = record.size();
    } else if (record.size() != *fieldCount_) {
        return fail("record on line " + std::to_string(record.line()) + ": wrong number of fields");
    }
    start_ = line->next;
    lineNumber_ = lines;
    return Step::record;
}

// Keeps the bytes from start_ on, at the buffer's front, and reads after
// them into the rest of the buffer, grown first where it should be.
Status CsvReader::readMore()
{
    if (inputEnded_) return {};
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (capacity_ == 0 || end_ > capacity_ / 2 || (sourceKeepsUp_ && capacity_ < blockSize)) {
        const std::size_t grown = capacity_ == 0 ? firstBufferSize : capacity_ * 2;
        auto larger = std::make_unique_for_overwrite<char[]>(grown);
        if (end_ > 0) std::memcpy(larger.get(), buffer_.get(), end_);
        buffer_ = std::move(larger);
        capacity_ = grown;
    }
    const std::size_t room = capacity_ - end_;
    auto count = source_.read({buffer_.get() + end_, room});
    if (!count) return std::unexpected(count.error());
    sourceKeepsUp_ = *count == room;
    if (*count == 0) inputEnded_ = true;
    end_ += *count;
    return {};
}

}  // namespace ovelund
