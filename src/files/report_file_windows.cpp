#include "files/report_file.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/system_error.h"
#include "base/wide_text_windows.h"
#include "base/windows_error_windows.h"
#include "files/new_file_windows.h"
#include "files/report_name.h"

namespace ovelund {

Status ReportFile::write(std::string_view bytes)
{
    // A binary-mode descriptor: the bytes go out as they are.
    while (!bytes.empty()) {
        const auto size = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), INT_MAX));
        const int written = ::_write(file_.get(), bytes.data(), size);
        if (written < 0) return std::unexpected(systemError("write", name_, errno));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status ReportFile::close()
{
    // Written data can still fail to reach the disk; close is where that shows.
    if (::_close(file_.release()) != 0) return std::unexpected(systemError("close", name_, errno));
    return {};
}

Result<ReportFile> createReportFile(std::string_view stamp)
{
    for (unsigned attempt = 1;; ++attempt) {
        auto name = reportFileName(stamp, attempt);
        auto file = createNewFileForWriting(name);
        if (file) return ReportFile(std::move(*file), std::move(name));
        if (file.error() != ERROR_FILE_EXISTS) {
            return fail("error creating file", windowsError("create", name, file.error()));
        }
    }
}

Status checkReportDirectory()
{
    for (unsigned attempt = 1;; ++attempt) {
        // Hidden, and never "output_*.csv"; an existing file of the name is left alone.
        const std::string name =
            ".ovelund-report-check-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
        auto file = createNewFileForWriting(name);
        if (file) {
            file->reset();
            // Left behind, it would be a stray file, not a lost report.
            ::DeleteFileW(toWide(name).c_str());
            return {};
        }
        if (file.error() != ERROR_FILE_EXISTS) {
            std::error_code unknown;
            const auto directory = std::filesystem::current_path(unknown);
            return fail("error creating file",
                        windowsError("create a report in", unknown ? "." : toUtf8(directory.native()), file.error()));
        }
    }
}

}  // namespace ovelund
