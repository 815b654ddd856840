#include "files/report_rows.h"

#include <string>

#include "base/csv_field.h"
#include "files/report_buffer.h"
#include "files/report_order.h"

namespace ovelund {

void appendReportRow(std::string& out, std::string_view asn, std::string_view url)
{
    appendCsvField(out, asn, needsCsvQuotes(asn, ';'));
    out += ';';
    appendCsvField(out, url, needsCsvQuotes(url, ';'));
    out += '\n';
}

Status writeReport(ReportSink& sink, const EntryList& entries)
{
    ReportBuffer buffer(sink);
    std::string row;
    appendReportRow(row, "ASN", "Domain");
    if (auto written = buffer.write(row); !written) return fail("Error writing header", written.error());

    std::string outcome;
    for (const std::uint32_t index : reportOrder(entries)) {
        outcome.clear();
        entries.appendAsn(outcome, index);
        row.clear();
        appendReportRow(row, outcome, entries.url(index));
        if (auto written = buffer.write(row); !written) return fail("Error writing row", written.error());
    }

    if (auto finished = buffer.finish(); !finished) {
        return fail(entries.empty() ? "Error writing header" : "Error writing row", finished.error());
    }
    return {};
}

}  // namespace ovelund
