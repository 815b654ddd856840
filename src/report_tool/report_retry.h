#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "files/entry_list.h"

namespace ovelund {

// A list of the hosts of the report's rows whose outcome is one of
// `statuses`, one row each, in report order.
Result<std::string> retryList(const EntryList& report, std::span<const std::string> statuses);

// The report with every retried row's outcome in place of the outcome of
// one row of the same host whose outcome is a status word (written, like
// every report, in report order). Fails for a retried
// row with no such row left, which would add a row the report never had.
Result<EntryList> replaceRetried(EntryList report, const EntryList& retried);

}  // namespace ovelund
