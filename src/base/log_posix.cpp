#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <unistd.h>

namespace ovelund {

namespace {

// The footer is drawn with the cursor left at its first column, and erased
// from there to the end of the screen: a terminal that rewraps its lines when
// the window narrows keeps the cursor at the start of the rewrapped footer,
// so every row that it came to fill is erased too.
constexpr std::string_view eraseFooter = "\r\x1b[J";
constexpr std::string_view backToStart = "\r";

std::shared_mutex writing;
// Both change only under an exclusive lock of `writing`.
std::atomic<bool> footerShown{false};
std::string footer;

void writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // standard error is gone: there is nowhere left to tell
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void logLine(std::string_view message)
{
    std::string line{message};
    if (line.empty() || line.back() != '\n') line += '\n';

    // One write keeps a line whole: files and terminals take a write in one
    // piece, pipes do so up to PIPE_BUF bytes. Lines of that size go out in
    // parallel, without waiting on each other; a longer line, which a pipe
    // may take in pieces, waits until it is the only one being written. So
    // does every line while a footer is shown, since each one redraws it.
    if (line.size() <= PIPE_BUF && !footerShown.load(std::memory_order_relaxed)) {
        std::shared_lock lock(writing);
        if (!footerShown.load(std::memory_order_relaxed)) return writeAll(line);
    }
    std::unique_lock lock(writing);
    if (footerShown.load(std::memory_order_relaxed)) {
        writeAll(std::string{eraseFooter} + line + footer + std::string{backToStart});
    } else {
        writeAll(line);
    }
}

void showLogFooter(std::string_view text)
{
    std::unique_lock lock(writing);
    footer = text;
    footerShown.store(true, std::memory_order_relaxed);
    writeAll(std::string{eraseFooter} + footer + std::string{backToStart});
}

void removeLogFooter()
{
    std::unique_lock lock(writing);
    if (!footerShown.load(std::memory_order_relaxed)) return;
    footerShown.store(false, std::memory_order_relaxed);
    footer.clear();
    writeAll(eraseFooter);
}

}  // namespace ovelund
