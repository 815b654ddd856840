#include "report_tool/output_files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/system_error.h"

namespace ovelund {

Result<ReportFile> createNewFile(const std::string& path)
{
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file) return std::unexpected(systemError("create", path, errno));
    return ReportFile(std::move(file), path);
}

Result<ReportFile> openStandardOutput()
{
    constexpr std::string_view name = "standard output";
    // A copy of the descriptor, so that the sink's close is where a failed
    // write-back shows, and the process keeps its own.
    UniqueFd copy(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected(systemError("open", name, errno));
    return ReportFile(std::move(copy), std::string(name));
}

}  // namespace ovelund
