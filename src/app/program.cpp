#include "app/program.h"

#include "base/log.h"

namespace ovelund {

int runProgram(int, char**)
{
    logLine("");
    return 0;
}

}  // namespace ovelund
