#pragma once

namespace ovelund {

// The whole program: start-up, then the run. Returns the exit status.
int runProgram(int argc, char** argv);

}  // namespace ovelund
