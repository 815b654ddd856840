#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "files/entry_list.h"
#include "files/report_sink.h"

namespace ovelund {

// One report row, ";"-separated and ended by a line feed. A field with ";",
// a double quote, CR or LF, or that begins with white space, is written in
// double quotes with its double quotes doubled; an empty field as nothing.
void appendReportRow(std::string& out, std::string_view asn, std::string_view url);

// Writes the header row and one row per entry, in report order (see
// reportOrder), through a buffer, then flushes
// and closes the sink, which is flushed and closed on every way out.
// Failures carry the context "Error writing header" or "Error writing row";
// one at the final flush or close counts for the last row.
Status writeReport(ReportSink& sink, const EntryList& entries);

}  // namespace ovelund
