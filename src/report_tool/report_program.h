#pragma once

namespace ovelund {

// The companion command: split, merge, retry, replace. Exit status 0, or 1
// after one "ERROR: <cause>" line on standard error.
int runReportProgram(int argc, char** argv);

}  // namespace ovelund
