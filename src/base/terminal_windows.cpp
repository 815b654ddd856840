#include "base/terminal.h"

#include <windows.h>

#include <cstdlib>
#include <string_view>

namespace ovelund {

namespace {

// The console's mode before the escapes were turned on: the console belongs
// to the shell too, which gets it back as it was when the program ends.
DWORD modeBefore = 0;

void restoreMode() { ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), modeBefore); }

}  // namespace

bool standardErrorIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool standardErrorTakesStatusLine()
{
    // Windows knows no TERM, but a terminal that sets it to "dumb" (an
    // editor's shell window) says it takes no escapes.
    if (const char* term = std::getenv("TERM"); term != nullptr && std::string_view{term} == "dumb") return false;
    // Consoles before Windows 10 take no escape sequences: those refuse the
    // mode, and get the plain log alone.
    const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(console, &mode) == 0) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (::SetConsoleMode(console, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) return false;
    modeBefore = mode;
    std::atexit(restoreMode);
    return true;
}

std::size_t standardErrorColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) return 0;
    // The window's width, not the buffer's, which is often wider.
    const int columns = screen.srWindow.Right - screen.srWindow.Left + 1;
    return columns > 0 ? static_cast<std::size_t>(columns) : 0;
}

}  // namespace ovelund
