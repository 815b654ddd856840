#include "threaded_server_run.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/parse_int.h"

namespace ovelund::bench {
namespace {

constexpr std::int64_t defaultThreads = 8;
constexpr std::int64_t maxThreads = 256;
constexpr auto signalPoll = std::chrono::milliseconds(50);

// The parent at the start, before anything could have ended it.
const pid_t startingParent = ::getppid();

}  // namespace

Result<int> threadsArgument(int argc, char** argv, std::string_view program)
{
    if (argc > 2) return fail("usage: " + std::string(program) + " [<threads>]");
    if (argc < 2) return static_cast<int>(defaultThreads);
    auto parsed = parseInt(argv[1]);
    if (!parsed) return fail("threads", parsed.error());
    if (*parsed < 1 || *parsed > maxThreads) return fail("threads must be 1 to " + std::to_string(maxThreads));
    return static_cast<int>(*parsed);
}

void waitUntilStopped(const CancellationSignal& stop, const std::function<bool()>& failed)
{
    // The handler only sets the flag, so it is polled.
    while (!stop.isSet() && ::getppid() == startingParent && !failed()) std::this_thread::sleep_for(signalPoll);
}

}  // namespace ovelund::bench
