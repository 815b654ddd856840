#include "base/log_output.h"

#include <cerrno>
#include <climits>

#include <unistd.h>

namespace ovelund {

const std::size_t wholeWriteBytes = PIPE_BUF;

void writeStandardError(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace ovelund
