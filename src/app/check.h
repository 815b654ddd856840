#pragma once

#include "base/error.h"

namespace ovelund {

// The one reporter of fatal errors: with an error it writes "ERROR: <text>"
// and ends the process at once with status 1; nothing else runs after it.
void check(const Status& status);

}  // namespace ovelund
