#!/usr/bin/env bash
# What one refused name costs a run: the tool over a list of bench names,
# and over the same list with drop.ovelund.test in its middle (the bench
# server's dnsdist drops that name's queries, which over TCP and TLS ends
# the connection under every query pipelined beside it), the two runs
# alternated, at each level; medians of the elapsed times and their ratio.
# The run with the name is valid when every other row has the bench AS and
# that one row is ERROR.
#
#   bash bench/refused.sh
#
# Settings (environment):
#   ROWS        rows of the list, the refused one not counted    100000
#   LEVELS      queries in flight (-p)                           "30 100"
#   REPEATS     runs of each                                      5
#   TRANSPORTS  any of tcp dot                                    "tcp dot"
#   BUILD_DIR   the release build to use                          build/release
set -euo pipefail

ROWS=${ROWS:-100000}
LEVELS=${LEVELS:-"30 100"}
REPEATS=${REPEATS:-5}
TRANSPORTS=${TRANSPORTS:-"tcp dot"}
BUILD_DIR=${BUILD_DIR:-build/release}

readonly refusedName="drop.ovelund.test"

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVELS $REPEATS; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done
for transport in $TRANSPORTS; do
    [[ $transport =~ ^(tcp|dot)$ ]] || { log "TRANSPORTS: not one of tcp dot: '$transport'"; exit 2; }
done
[[ $BUILD_DIR = /* ]] || BUILD_DIR="$repo/$BUILD_DIR"

bash "$repo/scripts/install-test-deps.sh"
if [ "$BUILD_DIR" = "$repo/build/release" ]; then
    buildTargets "$BUILD_DIR" --preset release
else
    buildTargets "$BUILD_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi

makeWorkDirectory
writeList "$ROWS" "$work/without"
mkdir -p "$work/with"
awk -v name="$refusedName" -v middle=$((ROWS / 2)) '{print} NR == middle {print name}' "$work/without/list.csv" \
    >"$work/with/list.csv"

startServer "$BUILD_DIR/bench/ovelund_bench_server" --encrypted
caFile=$(announced ca)

runTool() {
    cd "$1" && SSL_CERT_FILE="$caFile" exec "$BUILD_DIR/ovelund" "$2" "-p$3" list.csv 2>"$work/tool.log"
}

# Whether the run in `directory` gave every bench row its AS and, in the
# list with it, the refused name's row ERROR.
runValid() {
    local status=$1 directory=$2 list=$3
    if [ "$list" = without ]; then
        toolRunValid "$status" "$directory" "$ROWS"
        return
    fi
    local reports=("$directory"/output_*.csv)
    if [ "$status" -eq 0 ] && [ "$(grep -c "^$expectedAs;" "${reports[0]}")" -eq "$ROWS" ] &&
        grep -qx "ERROR;$refusedName" "${reports[0]}" && [ "$(wc -l <"${reports[0]}")" -eq $((ROWS + 2)) ]; then
        return 0
    fi
    log "  INVALID: exit status $status; the first lines of the log that are not the bench AS:"
    grep -v "^$expectedAs " "$work/tool.log" | head -n 12 >&2 || true
    return 1
}

results="$work/results.tsv"
: >"$results"
for level in $LEVELS; do
    for repeat in $(seq 1 "$REPEATS"); do
        for transport in $TRANSPORTS; do
            for list in without with; do
                directory="$work/$list"
                rm -f "$directory"/output_*.csv
                status=0
                start=$(nanoseconds)
                runWaited runTool "$directory" "$(resolverFor "$transport")" "$level" || status=$?
                end=$(nanoseconds)
                valid=1
                runValid "$status" "$directory" "$list" || valid=0
                seconds=$(awk -v ns=$((end - start)) 'BEGIN {printf "%.3f", ns / 1e9}')
                printf '%s\t%d\t%d\t%s\t%d\t%s\n' "$transport" "$level" "$repeat" "$list" "$valid" "$seconds" >>"$results"
                log "  $transport -p$level run $repeat, $list the refused name: $seconds s$([ "$valid" = 1 ] || echo "  INVALID")"
            done
        done
    done
done

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo
echo "## One refused name in $ROWS rows"
echo
echo "- commit $commit, $(nproc) cores; the bench server's dnsdist, which drops every query for $refusedName"
echo "- elapsed seconds of the whole run, medians of $REPEATS; the ratio is the median of the ratios of the runs made next to each other; invalid runs left out"
echo
awk -F'\t' "$summaryFunctions"'
    { key = $1 SUBSEP $2; runs[key, $4]++; if ($5 != 1) next
      valid[key, $4]++; seconds[key, $4, $3] = $6; add($4, key, $6) }
    END {
        print "| transport | in flight | without s | with s | with / without | valid runs without, with |"
        print "|---|---:|---:|---:|---:|---:|"
        transportCount = split(transports, transport, " "); levelCount = split(levels, level, " ")
        for (t = 1; t <= transportCount; t++) for (l = 1; l <= levelCount; l++) {
            key = transport[t] SUBSEP level[l]
            for (r = 1; r <= repeats; r++)
                if ((key, "without", r) in seconds && (key, "with", r) in seconds && seconds[key, "without", r] > 0)
                    add("ratio", key, seconds[key, "with", r] / seconds[key, "without", r])
            printf "| %s | %d | %s | %s | %s | %d/%d, %d/%d |\n", transport[t], level[l],
                shown(median(values["without", key]), "%.3f"), shown(median(values["with", key]), "%.3f"),
                shown(median(values["ratio", key]), "%.3f"), valid[key, "without"], runs[key, "without"],
                valid[key, "with"], runs[key, "with"]
        }
    }' repeats="$REPEATS" transports="$TRANSPORTS" levels="$LEVELS" "$results"
