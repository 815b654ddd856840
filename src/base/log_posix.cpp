#include "base/log.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <unistd.h>

namespace ovelund {

namespace {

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
    // may take in pieces, waits until it is the only one being written.
    static std::shared_mutex writing;
    if (line.size() <= PIPE_BUF) {
        std::shared_lock lock(writing);
        writeAll(line);
    } else {
        std::unique_lock lock(writing);
        writeAll(line);
    }
}

}  // namespace ovelund
