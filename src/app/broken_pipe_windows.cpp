#include "app/broken_pipe.h"

namespace ovelund {

// A write to a pipe whose reader has gone fails with an error on Windows;
// no signal ends the process.
void ignoreBrokenPipes() {}

}  // namespace ovelund
