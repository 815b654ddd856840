#pragma once

namespace ovelund {

// Lifts the process's soft limit on open files to its hard limit: every
// lookup in flight holds a socket, and a soft limit of 1024 would otherwise
// fail the queries of any -p above it with "too many open files".
void raiseOpenFilesLimit();

}  // namespace ovelund
