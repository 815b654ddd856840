#pragma once

#include <chrono>
#include <string_view>

#include "support/loopback_responder.h"

namespace ovelund::testing {

// Answers as the test server's bench zone (bench/dnscrypt_bench_server_zone.h):
// any name at or below bench.ovelund.test its addresses, their TXT names under
// the IP-to-ASN zones their AS numbers, every other name REFUSED; bytes that
// are no query unanswered. Throws std::runtime_error when the zone cannot be
// made from the table.
ResponderHandler answeringAsTheBenchZone();

// What `answer` gives, `delay` late for the names at or below `zone` (in
// any letter case): the time a server takes to work those out.
ResponderHandler answeringLateBelow(std::string_view zone, std::chrono::milliseconds delay, ResponderHandler answer);

}  // namespace ovelund::testing
