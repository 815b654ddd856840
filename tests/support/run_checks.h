#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace ovelund::testing {

// The lines of a text, each without its line feed.
std::vector<std::string> splitLines(std::string_view text);

// Checks a run that went to its end: exit status 0 (not ended by a signal),
// nothing on standard output, one line per entry between "URLs in list:" and
// the "All done in" line (in any order, since lookups finish in any order),
// and one report in `directory` holding the header and `rows`, ordered
// byte-wise by outcome (rows of equal outcomes in any order).
::testing::AssertionResult ranToTheEnd(const ProcessOutcome& outcome, const std::filesystem::path& directory,
                                       std::vector<std::string> lookupLines, std::vector<std::string> rows);

// Checks a report's text: the header, then `rows`, ordered byte-wise by
// outcome (rows of equal outcomes in any order), every row ended by LF.
::testing::AssertionResult reportHolds(const std::string& report, std::vector<std::string> rows);

// The outcome with each log line of a failed lookup of `host` whose cause
// starts with `causeStart` cut after it: a row whose connection may end in
// more than one way (closed, reset) then matches failedLookup(host,
// causeStart) in ranToTheEnd, and every other line stays as it was.
ProcessOutcome withCausesCut(ProcessOutcome outcome, std::string_view host, std::string_view causeStart);

}  // namespace ovelund::testing
