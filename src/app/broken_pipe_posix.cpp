#include "app/broken_pipe.h"

#include <csignal>

namespace ovelund {

void ignoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // Cannot fail for SIGPIPE with a valid action.
    static_cast<void>(::sigaction(SIGPIPE, &action, nullptr));
}

}  // namespace ovelund
