#!/usr/bin/env bash
# Peak memory and rate of whole runs over a list of ROWS distinct host names
# of 29 bytes ("0000000001.bench.ovelund.test"), over each of TRANSPORTS
# (udp, tcp, dot, doh) at LEVEL in flight against the bench server, REPEATS
# times; with BASE_BUILD_DIR (another commit's release build) that build's
# tool right after each run, the two alternated. Prints every run and the
# medians: peak RSS (GNU time), bytes a row, elapsed seconds, rows/s.
#
#   bash bench/memory.sh
#   TRANSPORTS="udp dot" LEVEL=300 BASE_BUILD_DIR=/path/to/other/build/release bash bench/memory.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ROWS=${ROWS:-1000000}
LEVEL=${LEVEL:-300}
REPEATS=${REPEATS:-3}
TRANSPORTS=${TRANSPORTS:-udp dot}
LISTENERS=${LISTENERS:-8}
BASE_BUILD_DIR=${BASE_BUILD_DIR:-}

build="$repo/build/release"
buildTargets "$build" --preset release
if [ -n "$BASE_BUILD_DIR" ] && [ ! -x "$BASE_BUILD_DIR/ovelund" ]; then
    log "BASE_BUILD_DIR holds no ovelund: '$BASE_BUILD_DIR'"
    exit 1
fi
tools=()
[ -n "$BASE_BUILD_DIR" ] && tools+=("base:$BASE_BUILD_DIR/ovelund")
tools+=("new:$build/ovelund")

makeWorkDirectory
startServer "$build/bench/ovelund_bench_server" --encrypted "$LISTENERS"
caFile=$(announced ca)
mkdir -p "$work/run"
seq -f '%010g' 1 "$ROWS" | sed "s/\$/.$benchZone/" >"$work/run/list.csv"

runTool() {
    cd "$work/run" && SSL_CERT_FILE="$caFile" exec /usr/bin/time -v -o "$work/tool.time" "$1" "$2" "-p$LEVEL" \
        list.csv >"$work/tool.log" 2>&1
}

results="$work/results"
for transport in $TRANSPORTS; do
    for ((repeat = 1; repeat <= REPEATS; repeat++)); do
        for tool in "${tools[@]}"; do
            name=${tool%%:*}
            rm -f "$work/run"/output_*.csv
            status=0
            start=$(nanoseconds)
            runWaited runTool "${tool#*:}" "$(resolverFor "$transport")" || status=$?
            end=$(nanoseconds)
            if ! toolRunValid "$status" "$work/run" "$ROWS"; then
                log "  $name over $transport: invalid run, left out"
                continue
            fi
            rss=$(timeField "$work/tool.time" "Maximum resident set size (kbytes)")
            printf '%s\t%s\t%d\t%.3f\n' "$transport" "$name" "$rss" "$(awk -v ns=$((end - start)) 'BEGIN {print ns / 1e9}')" |
                tee -a "$results" >&2
        done
    done
done

echo
echo "$ROWS rows of 29-byte names, -p$LEVEL, medians of valid runs:"
echo
echo "| transport | tool | peak RSS MiB | bytes a row | elapsed s | rows/s | runs |"
echo "|---|---|---|---|---|---|---|"
awk -F'\t' -v rows="$ROWS" "$summaryFunctions"'
    { key = $1 SUBSEP $2; if (!(key in seen)) { seen[key] = 1; order[++n] = key }
      add("rss", key, $3); add("s", key, $4); runs[key]++ }
    END { for (i = 1; i <= n; i++) { split(order[i], part, SUBSEP); r = median(values["rss", order[i]]); s = median(values["s", order[i]])
          printf "| %s | %s | %.1f | %.0f | %.3f | %.0f | %d |\n", part[1], part[2], r / 1024, r * 1024 / rows, s, rows / s, runs[order[i]] } }' "$results"
