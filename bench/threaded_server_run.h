#pragma once

#include <functional>
#include <string_view>

#include "base/error.h"
#include "base/cancellation_signal.h"

namespace ovelund::bench {

// The one argument of a threaded bench server, `<program> [<threads>]`:
// 8 threads by default, 1 to 256.
Result<int> threadsArgument(int argc, char** argv, std::string_view program);

// Returns once the server is to stop: `stop` set (SIGINT or SIGTERM, its
// handling armed by the caller), the process that started it gone (a
// benchmark script killed outright: an orphan has a new parent), or
// `failed` true.
void waitUntilStopped(const CancellationSignal& stop, const std::function<bool()>& failed);

}  // namespace ovelund::bench
