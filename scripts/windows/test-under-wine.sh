#!/usr/bin/env bash
# Tests the Windows build under wine: its unit tests (the windows preset's
# ctest), then the Linux end-to-end suites of the debug preset driving
# ovelund.exe and ovelund-report.exe against the same real servers on
# loopback. Builds what is missing first; scripts/build-windows.sh must have
# made the package's build (build/windows). JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/../.."
checkout=$(pwd)

jobs=${JOBS:-$(nproc)}

bash scripts/install-packages.sh wine64

# A wine prefix of this run's own, made before the first test, with one
# wineserver kept for all of them (a start then costs a tenth of a second).
# The prefix is made under that server, so that wine's own background
# programs start with no standard handles of a test's.
work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$WINEPREFIX"
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 wineboot --init </dev/null >/dev/null 2>&1
# The registry stays in the kept server: the prefix is ready as it is.
touch "$WINEPREFIX/.ovelund-ready"

cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs"

# The end-to-end suites, which see the exes through wrappers as the programs
# they run.
mkdir -p "$work/bin"
for exe in ovelund ovelund-report; do
  printf '#!/bin/sh\nexec %q %q "$@"\n' "$checkout/scripts/windows/wine-run.sh" \
    "$checkout/build/windows/$exe.exe" >"$work/bin/$exe"
  chmod +x "$work/bin/$exe"
done
export OVELUND_TEST_BINARY=$work/bin/ovelund OVELUND_TEST_REPORT_BINARY=$work/bin/ovelund-report
export OVELUND_TEST_BINARY_KIND=windows-under-wine

cmake --preset debug -DOVELUND_WERROR=ON >/dev/null
cmake --build --preset debug -j "$jobs"
suites='CommandLine|PlainDns|PlainDnsFaults|PlainDnsDispatch|DnsOverTls|DnsOverHttps|QuicTransports'
suites+='|Dnscrypt|DnsStamps|Interrupts|ProgressLine|LogLines|ReportTool|ConnectionFaults'
suites+='|MultiplexedFaults|DnsdistConnections|SharedConnections|UdpLoad|UdpSlowName|UnboundResolver'
suites+='|InternationalNames|ReportDirectory|ResponseCodes|WindowsBuild'
ctest --preset debug -j "$jobs" -R "^($suites)\\."
