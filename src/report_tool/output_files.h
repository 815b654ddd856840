#pragma once

#include <string>

#include "base/error.h"
#include "files/report_file.h"

namespace ovelund {

// Creates a file that does not exist yet; an existing one is never replaced.
// Errors read "create <path>: <reason>".
Result<ReportFile> createNewFile(const std::string& path);

// Standard output as a sink of its own: closing it leaves the process's
// standard output open.
Result<ReportFile> openStandardOutput();

}  // namespace ovelund
