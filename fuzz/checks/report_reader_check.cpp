#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"
#include "checks/csv_pieces.h"
#include "checks/fuzz_checks.h"
#include "checks/fuzz_input.h"
#include "files/report_rows.h"
#include "report_tool/report_reader.h"
#include "report_tool/report_retry.h"

namespace ovelund::fuzz {
namespace {

class TextSink final : public ReportSink {
public:
    Status write(std::string_view bytes) override
    {
        text += bytes;
        return {};
    }
    Status close() override { return {}; }

    std::string text;
};

Result<EntryList> readInPieces(std::string_view text, std::size_t piece)
{
    PieceSource source(text, piece);
    return readReport(source);
}

using Row = std::pair<std::string, std::string>;  // outcome, host

std::vector<Row> rowsOf(const EntryList& entries)
{
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) rows.emplace_back(entries.asn(i), entries.url(i));
    return rows;
}

bool sameRows(const EntryList& a, const EntryList& b) { return rowsOf(a) == rowsOf(b); }

// The rows in one order, whatever order they came in.
std::vector<Row> sorted(std::vector<Row> rows)
{
    std::ranges::sort(rows);
    return rows;
}

// Retry and replace take any report that reads: its rows of a status word,
// retried with new outcomes and put back, each replace one of them.
Status retriesAndReplaces(std::string_view text, const EntryList& report)
{
    const std::string statuses[] = {"ERROR", "UNCHECKED"};
    (void)retryList(report, statuses);
    EntryList retried;
    std::vector<Row> expected;
    for (const auto& [outcome, host] : rowsOf(report)) {
        if (!isStatusWord(outcome)) {
            expected.emplace_back(outcome, host);
            continue;
        }
        if (auto appended = retried.append(host); !appended) return appended;
        const std::string retriedOutcome = "AS" + std::to_string(retried.size());
        retried.setAsn(retried.size() - 1, retriedOutcome);
        expected.emplace_back(retriedOutcome, host);
    }
    auto copy = readInPieces(text, text.size() + 1);  // EntryList moves only
    if (!copy) return fail("report " + quote(text) + ": read once, not twice", copy.error());
    const auto replaced = replaceRetried(std::move(*copy), retried);
    if (!replaced) return fail("report " + quote(text) + ": its rows of a status word not replaced", replaced.error());
    if (sorted(rowsOf(*replaced)) != sorted(expected)) {
        return fail("report " + quote(text) + ": its rows of a status word replaced, it holds other rows");
    }
    return {};
}

// What a read gave, for a failure's text.
std::string shown(const Result<EntryList>& read)
{
    return read ? std::to_string(read->size()) + " rows" : "the error " + quote(read.error().text());
}

}  // namespace

// The rows and the error do not depend on how the report arrives; a report
// that is read ends with a line feed and holds outcomes only; retry and
// replace take it; its rows, written back by the report writer, read as the
// same rows.
Status checkReportReader(std::span<const std::uint8_t> input)
{
    FuzzInput in(input);
    const std::size_t piece = 1 + in.takeByte() % 64;
    const std::string_view text = in.restText();

    const auto whole = readInPieces(text, text.size() + 1);
    const auto pieces = readInPieces(text, piece);
    const bool same = whole ? pieces && sameRows(*whole, *pieces)
                            : !pieces && pieces.error().text() == whole.error().text();
    if (!same) {
        return fail("report " + quote(text) + ": read whole it gives " + shown(whole) + ", in pieces of " +
                    std::to_string(piece) + " bytes " + shown(pieces));
    }
    if (!whole) return {};
    if (!text.ends_with('\n')) return fail("report " + quote(text) + ": read, though its last row has no line feed");
    const auto rows = rowsOf(*whole);
    if (!std::ranges::all_of(rows, [](const Row& row) { return isOutcome(row.first); })) {
        return fail("report " + quote(text) + ": read with a row whose outcome is none");
    }
    if (auto retried = retriesAndReplaces(text, *whole); !retried) return retried;
    // A field can hold CR LF (a CR before a line's CR LF), which no quoted
    // field can write: CR LF reads as LF.
    const bool writable = std::ranges::none_of(
        rows, [](const Row& row) { return row.first.contains("\r\n") || row.second.contains("\r\n"); });
    if (!writable) return {};
    TextSink written;
    if (auto wrote = writeReport(written, *whole); !wrote) return fail("report writer", wrote.error());
    const auto again = readInPieces(written.text, written.text.size() + 1);
    // The writer puts the rows in report order: the same rows, perhaps in another order.
    if (!again || sorted(rowsOf(*again)) != sorted(rows)) {
        return fail("report " + quote(text) + ": written back as " + quote(written.text) + ", it reads as " +
                    shown(again) + (again ? " of other texts" : ""));
    }
    return {};
}

}  // namespace ovelund::fuzz
