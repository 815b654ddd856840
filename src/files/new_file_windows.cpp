#include "files/new_file_windows.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "base/wide_text_windows.h"

namespace ovelund {

std::expected<UniqueFd, unsigned long> createNewFileForWriting(const std::string& name)
{
    // No security attributes: the handle is not inherited.
    const HANDLE handle = ::CreateFileW(toWide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(::GetLastError());
    UniqueFd file(::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY));
    if (!file) {
        ::CloseHandle(handle);
        return std::unexpected(static_cast<unsigned long>(ERROR_TOO_MANY_OPEN_FILES));
    }
    return file;
}

}  // namespace ovelund
