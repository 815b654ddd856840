#include "checks/csv_pieces.h"

#include <algorithm>

#include "base/csv_reader.h"

namespace ovelund::fuzz {

Result<std::size_t> PieceSource::read(std::span<char> buffer)
{
    if (text_.empty() && !failure_.empty()) return fail(failure_);
    const std::size_t count = std::min({piece_, buffer.size(), text_.size()});
    std::copy_n(text_.begin(), count, buffer.begin());
    text_.remove_prefix(count);
    return count;
}

CsvOutcome readAllRecords(ByteSource& source, char separator)
{
    CsvReader reader(source, separator);
    CsvRecord record;
    CsvOutcome outcome;
    for (;;) {
        auto read = reader.next(record);
        if (!read) {
            outcome.error = read.error().text();
            return outcome;
        }
        if (!*read) return outcome;
        auto& fields = outcome.records.emplace_back();
        for (std::size_t i = 0; i < record.size(); ++i) fields.emplace_back(record.field(i));
        outcome.lines.push_back(record.line());
    }
}

}  // namespace ovelund::fuzz
