#include "base/log.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "base/wide_text_windows.h"

namespace ovelund {

namespace {

// The footer is drawn with the cursor left at its first column, and erased
// from there to the end of the screen (the console takes these escapes once
// the terminal check turned them on; without them no footer is shown).
constexpr std::string_view eraseFooter = "\r\x1b[J";
constexpr std::string_view backToStart = "\r";

// Every line is written whole under the lock: Windows promises no pipe
// write of any size to stay in one piece.
std::mutex writing;
bool footerShown = false;
std::string footer;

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

// A console shows UTF-8 right only in its UTF-8 code page, which belongs to
// the console and outlives the program: it is given the wide text instead.
// Files and pipes get the UTF-8 bytes.
void writeAll(std::string_view bytes)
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

}  // namespace

void logLine(std::string_view message)
{
    std::string line{message};
    if (line.empty() || line.back() != '\n') line += '\n';
    const std::lock_guard lock(writing);
    if (footerShown) {
        writeAll(std::string{eraseFooter} + line + footer + std::string{backToStart});
    } else {
        writeAll(line);
    }
}

void showLogFooter(std::string_view text)
{
    const std::lock_guard lock(writing);
    footer = text;
    footerShown = true;
    writeAll(std::string{eraseFooter} + footer + std::string{backToStart});
}

void removeLogFooter()
{
    const std::lock_guard lock(writing);
    if (!footerShown) return;
    footerShown = false;
    footer.clear();
    writeAll(eraseFooter);
}

}  // namespace ovelund
