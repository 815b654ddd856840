#include "report_tool/report_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/csv_reader.h"
#include "base/input_file.h"
#include "base/quote.h"

namespace ovelund {

namespace {

constexpr std::array statusWords{statusError, statusUnchecked, statusUndefined, statusUnresolved};

bool isHeader(const CsvRecord& record)
{
    return record.size() == 2 && record.field(0) == "ASN" && record.field(1) == "Domain";
}

// The record as a report row shows it, for an error text.
std::string shown(const CsvRecord& record)
{
    std::string fields;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) fields += ';';
        fields += record.field(i);
    }
    return quote(fields);
}

// Passes the bytes on, counting line feeds and keeping the last byte: a
// report's every row ends with a line feed, so input that ends with another
// byte was cut off inside its last line.
class LineEndWatch final : public ByteSource {
public:
    explicit LineEndWatch(ByteSource& source) : source_(source) {}

    Result<std::size_t> read(std::span<char> buffer) override
    {
        auto count = source_.read(buffer);
        if (count && *count > 0) {
            const auto bytes = buffer.first(*count);
            lineFeeds_ += static_cast<std::size_t>(std::ranges::count(bytes, '\n'));
            last_ = bytes.back();
        }
        return count;
    }

    // The line that ends without a line feed, if the input ended so.
    std::optional<std::size_t> cutLine() const
    {
        if (!last_ || *last_ == '\n') return std::nullopt;
        return lineFeeds_ + 1;
    }

private:
    ByteSource& source_;
    std::size_t lineFeeds_ = 0;
    std::optional<char> last_;
};

std::unexpected<Error> cutShort(std::size_t line)
{
    return fail("line " + std::to_string(line) + " ends without a line feed: the file was cut short");
}

class ReportRows {
public:
    explicit ReportRows(ByteSource& source) : watch_(source), reader_(watch_, ';') {}

    Result<EntryList> read()
    {
        auto read = next();
        if (!read) return std::unexpected(read.error());
        if (!*read) return fail("the file is empty, with no header \"ASN;Domain\"");
        if (!isHeader(record_)) {
            return fail("line " + std::to_string(record_.line()) + " is " + shown(record_) +
                        ", not the header \"ASN;Domain\"");
        }
        EntryList entries;
        for (;;) {
            read = next();
            if (!read) return std::unexpected(read.error());
            if (!*read) return entries;
            const std::string line = "line " + std::to_string(record_.line());
            // Two reports joined end to end, which would count the second's rows twice if read on.
            if (isHeader(record_)) return refuse(line + " is a second header");
            if (!isOutcome(record_.field(0))) {
                return refuse(line + ": " + quote(record_.field(0)) + " is no AS number or status word");
            }
            if (auto appended = entries.append(record_.field(1)); !appended) return fail(line, appended.error());
            entries.setAsn(entries.size() - 1, record_.field(0));
        }
    }

private:
    Result<bool> next()
    {
        auto read = reader_.next(record_);
        if (auto cut = cutAtEnd(read)) return cutShort(*cut);
        return read;
    }

    // The row is refused for what it holds, unless it is the last row and
    // cut short: then what it holds is only what was left of it.
    std::unexpected<Error> refuse(std::string fault)
    {
        // The fault names the row already: its record can take the next one.
        if (auto cut = cutAtEnd(reader_.next(record_))) return cutShort(*cut);
        return fail(std::move(fault));
    }

    // The cut line, when the reading came to the end of input that was cut short.
    std::optional<std::size_t> cutAtEnd(const Result<bool>& read) const
    {
        return read && !*read ? watch_.cutLine() : std::nullopt;
    }

    LineEndWatch watch_;
    CsvReader reader_;
    CsvRecord record_;
};

}  // namespace

bool isStatusWord(std::string_view text)
{
    return std::find(statusWords.begin(), statusWords.end(), text) != statusWords.end();
}

bool isOutcome(std::string_view text) { return isStatusWord(text) || (text.starts_with("AS") && text.size() > 2); }

Result<EntryList> readReport(ByteSource& source) { return ReportRows(source).read(); }

Result<EntryList> readReport(const std::string& path)
{
    auto entries = [&]() -> Result<EntryList> {
        auto file = InputFile::open(path);
        if (!file) return std::unexpected(file.error());
        return readReport(*file);
    }();
    if (!entries) return fail("can't read report '" + path + "'", entries.error());
    return entries;
}

}  // namespace ovelund
