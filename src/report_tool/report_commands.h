#pragma once

#include "base/error.h"
#include "report_tool/report_command_line.h"

namespace ovelund {

// Runs one command. Reports, lists and the paths of the shards go to
// standard output, nothing of them when a command fails before writing.
Status runSplit(const SplitCommand& command);
Status runMerge(const MergeCommand& command);
Status runRetry(const RetryCommand& command);
Status runReplace(const ReplaceCommand& command);
Status runUnchecked(const UncheckedCommand& command);

}  // namespace ovelund
