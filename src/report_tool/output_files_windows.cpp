#include "report_tool/output_files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "base/system_error.h"
#include "base/windows_error_windows.h"
#include "files/new_file_windows.h"

namespace ovelund {

Result<ReportFile> createNewFile(const std::string& path)
{
    auto file = createNewFileForWriting(path);
    if (!file) return std::unexpected(windowsError("create", path, file.error()));
    return ReportFile(std::move(*file), path);
}

Result<ReportFile> openStandardOutput()
{
    constexpr std::string_view name = "standard output";
    // A copy of the descriptor, so that the sink's close is where a failed
    // write-back shows, and the process keeps its own; in binary mode, since
    // a carriage return before each line feed would become part of the last
    // field of every row.
    UniqueFd copy(::_dup(::_fileno(stdout)));
    if (!copy) return std::unexpected(systemError("open", name, errno));
    if (::_setmode(copy.get(), _O_BINARY) < 0) return std::unexpected(systemError("open", name, errno));
    return ReportFile(std::move(copy), std::string(name));
}

}  // namespace ovelund
