#include "app/check.h"

#include <cstdlib>

#include "base/log.h"
#include "base/log_text.h"

namespace ovelund {

void check(const Status& status)
{
    if (status) return;
    logLine("ERROR: " + logText(status.error().text()));
    // No destructors, no release of the interrupt handling: the process
    // ends here, with every line out.
    flushLog();
    std::_Exit(1);
}

}  // namespace ovelund
