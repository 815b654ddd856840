#pragma once

#include <ctime>

#include "base/error.h"

namespace ovelund {

// The local calendar time of an instant. Unlike std::localtime it shares no
// buffer between threads.
Result<std::tm> localTime(std::time_t instant);

}  // namespace ovelund
