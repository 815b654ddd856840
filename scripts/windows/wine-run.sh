#!/usr/bin/env bash
# Runs a Windows console program under wine's 64-bit loader, which (unlike
# Debian's `wine` wrapper) prints nothing of its own, with wine's debug output
# off. The wine prefix is $WINEPREFIX, or else one for this user under the
# temporary directory; one without the mark of a finished creation
# (.ovelund-ready) is created first, so that wine's creation notices do not
# land in the program's standard error.
#   scripts/windows/wine-run.sh program.exe [argument...]
set -euo pipefail

loader=/usr/lib/wine/wine64
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/ovelund-wine-$(id -u)}

if [ ! -e "$WINEPREFIX/.ovelund-ready" ]; then
  # Concurrent first runs (ctest -j) create it once.
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/.ovelund-ready" ]; then
      "$loader" wineboot --init </dev/null >/dev/null 2>&1
      # wineboot returns before the registry is on disk.
      "${loader%/*}/wineserver" -w
      touch "$WINEPREFIX/.ovelund-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

exec "$loader" "$@"
