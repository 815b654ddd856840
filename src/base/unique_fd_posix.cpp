#include "base/unique_fd.h"

#include <unistd.h>

namespace ovelund {

void UniqueFd::reset(int fd) noexcept
{
    // The outcome of close is not useful: the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace ovelund
