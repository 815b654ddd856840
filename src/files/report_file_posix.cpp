#include "files/report_file.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/system_error.h"
#include "files/report_name.h"

namespace ovelund {

Status ReportFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const auto written = ::write(file_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError("write", name_, errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status ReportFile::close()
{
    // Written data can still fail to reach the disk; close is where that shows.
    if (::close(file_.release()) != 0) return std::unexpected(systemError("close", name_, errno));
    return {};
}

Result<ReportFile> createReportFile(std::string_view stamp)
{
    for (unsigned attempt = 1;; ++attempt) {
        auto name = reportFileName(stamp, attempt);
        UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file) return ReportFile(std::move(file), std::move(name));
        if (errno != EEXIST) return fail("error creating file", systemError("create", name, errno));
    }
}

Status checkReportDirectory()
{
    for (unsigned attempt = 1;; ++attempt) {
        // Hidden, and never "output_*.csv"; an existing file of the name is left alone.
        const std::string name = ".ovelund-report-check-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file) {
            file.reset();
            // Left behind, it would be a stray file, not a lost report.
            ::unlink(name.c_str());
            return {};
        }
        if (errno != EEXIST) {
            const int error = errno;
            std::error_code unknown;
            const auto directory = std::filesystem::current_path(unknown);
            return fail("error creating file",
                        systemError("create a report in", unknown ? "." : directory.string(), error));
        }
    }
}

}  // namespace ovelund
