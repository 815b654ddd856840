#include "base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ovelund {

void logLine(std::string_view message)
{
    std::string line{message};
    if (line.empty() || line.back() != '\n') line += '\n';

    static std::mutex writing;
    std::lock_guard lock(writing);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ovelund
