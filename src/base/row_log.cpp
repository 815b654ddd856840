#include "base/row_log.h"

#include "base/log.h"

namespace ovelund {

namespace {

std::atomic<RowOutcomeCounts*> rowCounts{nullptr};

}  // namespace

void logRowLine(RowOutcome outcome, std::string_view message)
{
    // Counted before the line goes out, so that a status line drawn after
    // it already holds the row.
    if (RowOutcomeCounts* counts = rowCounts.load(std::memory_order_acquire)) counts->add(outcome);
    logLine(message);
}

void countRowsInto(RowOutcomeCounts* counts)
{
    rowCounts.store(counts, std::memory_order_release);
}

}  // namespace ovelund
