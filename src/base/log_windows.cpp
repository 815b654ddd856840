#include "base/log_output.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <string>

#include "base/wide_text_windows.h"

namespace ovelund {

namespace {

void writeBytes(HANDLE handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), INT_MAX));
        // Standard error gone: there is nowhere left to tell.
        if (::WriteFile(handle, bytes.data(), size, &written, nullptr) == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace

// Windows promises no write of any size to a pipe to stay in one piece:
// every write is made alone, under the log's exclusive lock.
const std::size_t wholeWriteBytes = 0;

// A console shows UTF-8 right only in its UTF-8 code page, which belongs to
// the console and outlives the program: it is given the wide text instead.
// Files and pipes get the UTF-8 bytes. The log hands over whole lines, so no
// character is cut between two writes.
void writeStandardError(std::string_view bytes)
{
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode) == 0) return writeBytes(handle, bytes);
    const std::wstring wide = toWide(bytes);
    std::wstring_view left = wide;
    while (!left.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(left.size(), 16384));
        if (::WriteConsoleW(handle, left.data(), size, &written, nullptr) == 0 || written == 0) return;
        left.remove_prefix(written);
    }
}

}  // namespace ovelund
