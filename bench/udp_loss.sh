#!/usr/bin/env bash
# Rows lost to a busy server over UDP: the tool against the bench server with
# one UDP listener and the system's default receive buffer, which overflows
# when thousands of queries arrive at once (the kernel counts the drops).
# For each level of lookups in flight: the ERROR rows, the elapsed time, the
# datagrams the server dropped and the copies sent per query. With BEFORE set
# to another build of the tool, that build runs side by side with this one.
# Prints one markdown summary at the end.
#
#   bash bench/udp_loss.sh
#   BEFORE=/path/to/other/ovelund bash bench/udp_loss.sh
#
# Settings (environment):
#   ROWS       rows of the list                    2000
#   LEVELS     lookups in flight (-p)              "300 1000 4096 100000"
#   REPEATS    runs of each measurement            2
#   TIMEOUT    the tool's -t in seconds            5
#   BEFORE     another ovelund binary to compare   none
#
# Copies per query are read off the machine's UDP counters
# (/proc/net/snmp): the datagrams received on loopback are the server's
# queries plus the tool's replies, one reply per query the server took, so
# copies sent = received / 2 + dropped at the server. Other UDP traffic on
# the machine during a run counts too: run it on a quiet machine.
set -euo pipefail

ROWS=${ROWS:-2000}
LEVELS=${LEVELS:-"300 1000 4096 100000"}
REPEATS=${REPEATS:-2}
TIMEOUT=${TIMEOUT:-5}
BEFORE=${BEFORE:-}

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVELS $REPEATS $TIMEOUT; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done
if [ -n "$BEFORE" ] && [ ! -x "$BEFORE" ]; then
    log "BEFORE is not an executable: '$BEFORE'"
    exit 2
fi

bash "$repo/scripts/install-test-deps.sh"
buildTargets "$repo/build/release" --preset release
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"

# One listener, the system's buffer (0 keeps it).
startServer "$repo/build/release/bench/ovelund_bench_server" 1 0

tools=("this:$repo/build/release/ovelund")
[ -n "$BEFORE" ] && tools+=("before:$BEFORE")

# A field of the "Udp:" line of /proc/net/snmp, by its name.
udpCounter() {
    awk -v name="$1" '$1 == "Udp:" && !seen {for (i = 2; i <= NF; i++) column[$i] = i; seen = 1; next}
                      $1 == "Udp:" {print $column[name]; exit}' /proc/net/snmp
}

runTool() {
    cd "$dir" && exec "$2" "@127.0.0.1:$port" "-p$1" "-t$TIMEOUT" list.csv 2>"$work/tool.log"
}

results="$work/results.tsv"
: >"$results"
for level in $LEVELS; do
    for repeat in $(seq 1 "$REPEATS"); do
        for entry in "${tools[@]}"; do
            name=${entry%%:*}
            binary=${entry#*:}
            rm -f "$dir"/output_*.csv
            receivedBefore=$(udpCounter InDatagrams)
            droppedBefore=$(udpCounter RcvbufErrors)
            start=$(nanoseconds)
            status=0
            runWaited runTool "$level" "$binary" || status=$?
            end=$(nanoseconds)
            received=$(($(udpCounter InDatagrams) - receivedBefore))
            dropped=$(($(udpCounter RcvbufErrors) - droppedBefore))
            errors=$(cat "$dir"/output_*.csv 2>/dev/null | grep -c '^ERROR;' || true)
            answered=$(cat "$dir"/output_*.csv 2>/dev/null | grep -c "^$expectedAs;" || true)
            log "$name -p$level run $repeat: status $status, $answered answered, $errors ERROR, $dropped dropped"
            awk -v name="$name" -v level="$level" -v errors="$errors" -v answered="$answered" -v ns=$((end - start)) \
                -v received="$received" -v dropped="$dropped" -v rows="$ROWS" -v status="$status" 'BEGIN {
                    printf "%s\t%s\t%s\t%s\t%.3f\t%s\t%.3f\t%s\n", name, level, errors, answered, ns / 1e9,
                        dropped, (received / 2 + dropped) / (2 * rows), status
                }' >>"$results"
        done
    done
done

{
    echo "## UDP against one listener with the system's buffer"
    echo
    echo "$ROWS rows, -t$TIMEOUT, $REPEATS runs each; commit $(git -C "$repo" rev-parse --short HEAD), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Receive buffer of the listener: $(ss -uamn "sport = :$port" 2>/dev/null | grep -o 'rb[0-9]*' | head -n 1 | tr -d rb || echo unknown) bytes."
    echo
    echo "| tool | -p | ERROR rows (each run) | answered (median) | elapsed s (median) | dropped by the server (median) | copies per query (median) | elapsed s (each run) | copies per query (each run) |"
    echo "|---|---:|---|---:|---:|---:|---:|---|---|"
    awk -F'\t' "$summaryFunctions"'
        { key = $1 SUBSEP $2; if (!(key in seen)) { order[++n] = key; seen[key] = 1 }
          add("errors", key, $3); add("answered", key, $4); add("elapsed", key, $5); add("dropped", key, $6); add("copies", key, $7) }
        END {
            for (i = 1; i <= n; i++) {
                split(order[i], part, SUBSEP)
                errorList = values["errors", order[i]]; gsub(" ", ", ", errorList)
                elapsedList = values["elapsed", order[i]]; gsub(" ", ", ", elapsedList)
                copiesList = values["copies", order[i]]; gsub(" ", ", ", copiesList)
                printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", part[1], part[2], errorList,
                    shown(median(values["answered", order[i]]), "%d"), shown(median(values["elapsed", order[i]]), "%.2f"),
                    shown(median(values["dropped", order[i]]), "%d"), shown(median(values["copies", order[i]]), "%.2f"),
                    elapsedList, copiesList
            }
        }' "$results"
}
