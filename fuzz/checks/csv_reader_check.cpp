#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/quote.h"
#include "checks/csv_pieces.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "files/process_url.h"

namespace ovelund::fuzz {
namespace {

CsvOutcome readAll(std::string_view text, std::size_t piece, char separator)
{
    PieceSource source(text, piece);
    return readAllRecords(source, separator);
}

// The records written back with every field quoted.
std::string quotedText(const std::vector<std::vector<std::string>>& records, char separator)
{
    std::string text;
    for (const auto& fields : records) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text += separator;
            text += '"';
            for (const char c : fields[i]) {
                if (c == '"') text += '"';
                text += c;
            }
            text += '"';
        }
        text += '\n';
    }
    return text;
}

}  // namespace

// The records and the error do not depend on how the input arrives; the
// records read back the same once written with quotes; every field gives
// the same host, or error, with and without the URL parser.
Status checkCsvReader(std::span<const std::uint8_t> input)
{
    FuzzInput in(input);
    constexpr std::array<char, 4> separators{',', ';', '\t', '|'};
    const char separator = separators[in.takeByte() % separators.size()];
    const std::size_t piece = 1 + in.takeByte() % 64;
    const std::string_view text = in.restText();

    const CsvOutcome whole = readAll(text, text.size() + 1, separator);
    if (readAll(text, piece, separator) != whole) {
        return fail("csv " + quote(text) + ": read in pieces of " + std::to_string(piece) +
                    " bytes, it gives other records or another error");
    }
    for (std::size_t i = 1; i < whole.lines.size(); ++i) {
        if (whole.lines[i] <= whole.lines[i - 1]) return fail("csv " + quote(text) + ": record lines do not increase");
    }
    // A field can hold CR LF (a CR before a line's CR LF), which no quoted
    // field can write: CR LF reads as LF.
    const bool writable = std::ranges::none_of(whole.records, [](const auto& fields) {
        return std::ranges::any_of(fields, [](const std::string& field) { return field.contains("\r\n"); });
    });
    if (whole.error.empty() && writable) {
        const std::string quoted = quotedText(whole.records, separator);
        const CsvOutcome again = readAll(quoted, quoted.size() + 1, separator);
        if (!again.error.empty() || again.records != whole.records) {
            return fail("csv " + quote(text) + ": written back quoted as " + quote(quoted) +
                        ", it reads differently: " + again.error);
        }
    }
    // The list reader's way round the URL parser gives what the parser gives.
    for (const auto& fields : whole.records) {
        for (const auto& field : fields) {
            std::string scratch;
            const auto fast = hostOfField(field, scratch);
            const auto parsed = processURL(field);
            const bool same = fast.has_value() == parsed.has_value() &&
                              (parsed ? *fast == *parsed : fast.error().text() == parsed.error().text());
            if (!same) return fail("field " + quote(field) + ": the host taken without the URL parser differs");
        }
    }
    return {};
}

}  // namespace ovelund::fuzz
