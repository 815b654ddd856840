#!/usr/bin/env bash
# Builds the debug preset (AddressSanitizer and UndefinedBehaviorSanitizer)
# and the ThreadSanitizer preset with warnings as errors, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-test-deps.sh

jobs=$(nproc)

cmake --preset debug -DOVELUND_WERROR=ON
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

# The concurrent pieces once more under ThreadSanitizer.
cmake --preset tsan -DOVELUND_WERROR=ON
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" -R '^(Dispatcher|EntryList|InterruptHandling|Interrupts|LookupSteps|Loop|UdpSession|UdpPacing|UdpSlowName|StreamSession|HttpsSession|HostLookup|PlainDns|PlainDnsDispatch|PlainDnsFaults|DnsOverTls|DnsOverHttps|SharedConnections|UnboundResolver|UdpLoad|Dnscrypt|DnscryptSessionTest|QuicTransports|QuicBenchServer|H3Session|ConnectionFaults|MultiplexedFaults|ConnectionPolicy|ConnectionBudget|Log|ProgressLine)\.'
