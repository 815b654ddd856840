#include "base/local_time.h"

#include <time.h>

#include "base/system_error.h"

namespace ovelund {

Result<std::tm> localTime(std::time_t instant)
{
    std::tm calendar{};
    // Windows' thread-safe form: the arguments the other way round, and the
    // error number returned.
    if (const errno_t error = ::localtime_s(&calendar, &instant); error != 0) {
        return fail("local time: " + systemReason(error));
    }
    return calendar;
}

}  // namespace ovelund
