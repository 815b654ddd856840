#pragma once

namespace ovelund {

// Makes a write to a pipe whose reader has gone (standard error behind
// `| head`, a terminal closed under `| tee`) fail with an error instead of
// ending the process: the log then drops its lines and the run goes on to
// its report.
void ignoreBrokenPipes();

}  // namespace ovelund
