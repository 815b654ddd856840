#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/raw_exchange.h"

namespace ovelund::testing {

// What the test servers (dnsdist, unbound) share while they start.
inline constexpr int serverStartAttempts = 4;  // each on ports picked anew
inline constexpr std::chrono::seconds serverStartLimit{10};
inline constexpr std::chrono::milliseconds serverProbeLimit{100};
inline constexpr std::chrono::seconds serverStopLimit{5};

enum class Start { answering, portTaken, failed };

struct StartOutcome {
    Start start;
    std::string output;  // what the server wrote, when it did not start
};

// Whether a DNS server at the address answers a UDP query for
// v4.ovelund.test with its reply, within the probe limit.
bool answersOverUdp(const ServerAddress& server);

// Waits until the server process answers over UDP at every address of
// `answering` and takes connections at every address of `listening`. A line
// holding `fatalMarker` on its standard error means it has given up and is
// ending; "address already in use" among its last words means a port picked
// for it was taken meanwhile. Killed when the start limit passes first.
StartOutcome awaitServerStart(ChildProcess& process, std::string_view fatalMarker,
                              std::vector<ServerAddress> answering, std::vector<ServerAddress> listening);

}  // namespace ovelund::testing
