#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"

namespace ovelund::testing {

// How a run of the tool over a list ended, and the report it wrote (empty
// unless it wrote exactly one).
struct ListRun {
    ProcessOutcome outcome;
    std::string report;
};

// Runs the tool with the arguments and then "list.csv", a file that holds
// `list`, in a directory of its own.
ListRun runOverList(std::vector<std::string> arguments, const std::string& list,
                    const EnvironmentChanges& environment = {});

}  // namespace ovelund::testing
