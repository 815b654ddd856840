#!/usr/bin/env bash
# The list reading alone: a list of ROWS distinct host names of 29 bytes read
# by the list reader REPEATS times, and with BASE_BUILD_DIR (the release
# build directory of another commit) by that commit's reader too, the two
# alternated; prints the milliseconds of every reading and the medians.
#
#   bash bench/list_read.sh
#   ROWS=100000 REPEATS=3 BASE_BUILD_DIR=/path/to/other/build/release bash bench/list_read.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ROWS=${ROWS:-1000000}
REPEATS=${REPEATS:-5}
BASE_BUILD_DIR=${BASE_BUILD_DIR:-}

build="$repo/build/release"
cmake --preset release -S "$repo" >/dev/null
cmake --build "$build" --target ovelund_list_read >/dev/null
makeWorkDirectory
readers=("new:$build/bench/ovelund_list_read")

if [ -n "$BASE_BUILD_DIR" ]; then
    # The same program on the other commit's headers and core library: the
    # reader's interface (readCSV giving a sized list) is all it uses.
    baseSource=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BASE_BUILD_DIR/CMakeCache.txt")
    [ -f "$BASE_BUILD_DIR/libovelund_core.a" ] || { log "BASE_BUILD_DIR holds no libovelund_core.a"; exit 1; }
    g++ -std=c++23 -O2 -DNDEBUG -I "$baseSource/src" "$repo/bench/list_read.cpp" "$BASE_BUILD_DIR/libovelund_core.a" \
        -o "$work/list_read_base"
    readers=("base:$work/list_read_base" "${readers[@]}")
fi

# Ten-digit numbers: every name "0000000001.bench.ovelund.test" is 29 bytes.
seq -f '%010g' 1 "$ROWS" | sed "s/\$/.$benchZone/" >"$work/list.csv"
log "list: $ROWS rows, $(stat -c %s "$work/list.csv") bytes"

for ((run = 1; run <= REPEATS; run++)); do
    for reader in "${readers[@]}"; do
        read -r rows ms < <("${reader#*:}" "$work/list.csv")
        [ "$rows" = "$ROWS" ] || { log "${reader%%:*} read $rows rows, not $ROWS"; exit 1; }
        echo "${reader%%:*} $ms" | tee -a "$work/times"
    done
done

echo
echo "| reader | median ms for $ROWS rows | runs |"
echo "|---|---|---|"
for reader in "${readers[@]}"; do
    name=${reader%%:*}
    awk -v name="$name" '$1 == name {print $2}' "$work/times" | sort -g |
        awk -v name="$name" '{t[NR] = $1} END {m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "| %s | %.1f | %d |\n", name, m, NR}'
done
