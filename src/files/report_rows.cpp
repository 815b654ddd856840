#include "files/report_rows.h"

#include <string>

#include "base/unicode_space.h"
#include "files/report_buffer.h"

namespace ovelund {

namespace {

bool needsQuotes(std::string_view field)
{
    return field.find_first_of(";\"\r\n") != std::string_view::npos || leadingSpaceLength(field) > 0;
}

void appendField(std::string& out, std::string_view field)
{
    if (!needsQuotes(field)) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void appendReportRow(std::string& out, std::string_view asn, std::string_view url)
{
    appendField(out, asn);
    out += ';';
    appendField(out, url);
    out += '\n';
}

Status writeReport(ReportSink& sink, const EntryList& entries)
{
    ReportBuffer buffer(sink);
    std::string row;
    appendReportRow(row, "ASN", "Domain");
    if (auto written = buffer.write(row); !written) return fail("Error writing header", written.error());

    for (const auto& entry : entries) {
        row.clear();
        appendReportRow(row, entry.asn, entry.url);
        if (auto written = buffer.write(row); !written) return fail("Error writing row", written.error());
    }

    if (auto finished = buffer.finish(); !finished) {
        return fail(entries.empty() ? "Error writing header" : "Error writing row", finished.error());
    }
    return {};
}

}  // namespace ovelund
