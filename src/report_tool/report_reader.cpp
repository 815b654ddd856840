#include "report_tool/report_reader.h"

#include <algorithm>
#include <array>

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

Result<EntryList> readRows(const std::string& path)
{
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(file.error());
    CsvReader reader(*file, ';');
    CsvRecord record;

    auto read = reader.next(record);
    if (!read) return std::unexpected(read.error());
    if (!*read) return fail("the file is empty, with no header \"ASN;Domain\"");
    if (!isHeader(record)) {
        return fail("line " + std::to_string(record.line()) + " is " + shown(record) +
                    ", not the header \"ASN;Domain\"");
    }

    EntryList entries;
    for (;;) {
        read = reader.next(record);
        if (!read) return std::unexpected(read.error());
        if (!*read) return entries;
        const std::string line = "line " + std::to_string(record.line());
        // Two reports joined end to end, which would count the second's rows twice if read on.
        if (isHeader(record)) return fail(line + " is a second header");
        if (!isOutcome(record.field(0))) {
            return fail(line + ": " + quote(record.field(0)) + " is no AS number or status word");
        }
        if (auto appended = entries.append(record.field(1)); !appended) return fail(line, appended.error());
        entries.setOutcome(entries.size() - 1, record.field(0));
    }
}

}  // namespace

bool isStatusWord(std::string_view text)
{
    return std::find(statusWords.begin(), statusWords.end(), text) != statusWords.end();
}

bool isOutcome(std::string_view text) { return isStatusWord(text) || (text.starts_with("AS") && text.size() > 2); }

Result<EntryList> readReport(const std::string& path)
{
    auto entries = readRows(path);
    if (!entries) return fail("can't read report '" + path + "'", entries.error());
    return entries;
}

}  // namespace ovelund
