#include "app/open_files_limit.h"

#include <sys/resource.h>

namespace ovelund {

void raiseOpenFilesLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    // A refusal leaves the limit as it was: queries beyond it fail one by one.
    static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

}  // namespace ovelund
