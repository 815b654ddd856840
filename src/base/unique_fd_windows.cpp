#include "base/unique_fd.h"

#include <io.h>

namespace ovelund {

// On Windows a descriptor is the C runtime's, for files only: sockets have
// a type of their own.
void UniqueFd::reset(int fd) noexcept
{
    // The outcome of close is not useful: the descriptor is gone either way.
    if (fd_ >= 0) ::_close(fd_);
    fd_ = fd;
}

}  // namespace ovelund
