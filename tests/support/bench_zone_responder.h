#pragma once

#include "support/loopback_responder.h"

namespace ovelund::testing {

// Answers as the test server's bench zone (bench/dnscrypt_bench_server_zone.h):
// any name at or below bench.ovelund.test its addresses, their TXT names under
// the IP-to-ASN zones their AS numbers, every other name REFUSED; bytes that
// are no query unanswered. Throws std::runtime_error when the zone cannot be
// made from the table.
ResponderHandler answeringAsTheBenchZone();

}  // namespace ovelund::testing
