#include "base/local_time.h"

#include <cerrno>

#include "base/system_error.h"

namespace ovelund {

Result<std::tm> localTime(std::time_t instant)
{
    std::tm calendar{};
    if (::localtime_r(&instant, &calendar) == nullptr) return fail("local time: " + systemReason(errno));
    return calendar;
}

}  // namespace ovelund
