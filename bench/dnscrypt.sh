#!/usr/bin/env bash
# Measures the tool over DNSCrypt against the bench server (bench_server.cpp
# with --dnscrypt), side by side with the tool over UDP against the same
# server: what the encryption of every query and reply costs. Prints one
# markdown summary at the end.
#
#   bash bench/dnscrypt.sh                        # the full run
#   ROWS=10000 REPEATS=1 bash bench/dnscrypt.sh   # a quick one
#
# Settings (environment):
#   ROWS        rows of the list                  100000
#   LEVEL       lookups in flight (-p)            300
#   REPEATS     runs of each measurement          3
#   TIMEOUT     the tool's -t in seconds          the tool's default
#   LISTENERS   UDP listeners of the server       8
#   DNSCRYPT_LISTENERS
#               DNSCrypt listeners of the server  8 (one thread each: the
#                                                 server opens and seals every
#                                                 query, and one thread is the
#                                                 bound long before the tool)
set -euo pipefail

ROWS=${ROWS:-100000}
LEVEL=${LEVEL:-300}
REPEATS=${REPEATS:-3}
TIMEOUT=${TIMEOUT:-}
LISTENERS=${LISTENERS:-8}
DNSCRYPT_LISTENERS=${DNSCRYPT_LISTENERS:-8}

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVEL $REPEATS $LISTENERS $DNSCRYPT_LISTENERS $TIMEOUT; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done

bash "$repo/scripts/install-deps.sh"
buildTargets "$repo/build/release" --preset release
tool="$repo/build/release/ovelund"
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"

startServer "$repo/build/release/bench/ovelund_bench_server" --dnscrypt="$DNSCRYPT_LISTENERS" "$LISTENERS"
dnscryptPort=$(announced dnscrypt)
stamp=$(announced dnscrypt-stamp)

results="$work/results.tsv"
: >"$results"

# The tool over the list under GNU time.
runTool() {
    local arguments=("$1" "-p$LEVEL")
    [ -z "$TIMEOUT" ] || arguments+=("-t$TIMEOUT")
    cd "$dir" && exec /usr/bin/time -v -o "$work/tool.time" "$tool" "${arguments[@]}" list.csv 2>"$work/tool.log"
}

# One run of the tool, appended to the results: <transport> <repeat> <valid>
# <seconds> <CPU s> <peak RSS KiB>.
measureTool() {
    local transport=$1 resolver=$2 repeat=$3
    rm -f "$dir"/output_*.csv
    local start end status=0 valid=1
    start=$(nanoseconds)
    runWaited runTool "$resolver" || status=$?
    end=$(nanoseconds)
    toolRunValid "$status" "$dir" "$ROWS" || valid=0
    rm -f "$dir"/output_*.csv
    printf '%s\t%d\t%d\t%s\t%s\t%d\n' "$transport" "$repeat" "$valid" \
        "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" "$(cpuSeconds "$work/tool.time")" \
        "$(timeField "$work/tool.time" "Maximum resident set size (kbytes)")" >>"$results"
    tail -n 1 "$results" | awk -F'\t' -v rows="$ROWS" '{printf "  %-9s %9.0f q/s %7.3f s %6.2f CPU s%s\n",
        $1, 2 * rows / $4, $4, $5, $3 ? "" : "  INVALID"}' >&2
}

log "server: UDP 127.0.0.1:$port ($LISTENERS listeners), DNSCrypt :$dnscryptPort ($DNSCRYPT_LISTENERS listeners); dnsdist threads: $dnsdistThreads"
for repeat in $(seq 1 "$REPEATS"); do
    log "$ROWS rows, $LEVEL in flight, run $repeat of $REPEATS"
    measureTool udp "@127.0.0.1:$port" "$repeat"
    measureTool dnscrypt "@$stamp" "$repeat"
done

# Medians over the valid runs; the ratio is the median of the ratios of the
# runs of one repeat, made next to each other, when both were valid.
summary=$(awk -F'\t' -v rows="$ROWS" -v repeats="$REPEATS" "$summaryFunctions"'
    {
        runs[$1]++
        if ($3 != 1) next
        valid[$1]++
        rate[$1, $2] = 2 * rows / $4
        add("rate", $1, 2 * rows / $4); add("cpu", $1, $5 / (2 * rows) * 1e6); add("rss", $1, $6)
    }
    END {
        for (r = 1; r <= repeats; r++) if (("dnscrypt", r) in rate && ("udp", r) in rate)
            add("ratio", "dnscrypt", rate["dnscrypt", r] / rate["udp", r])
        print "| transport | q/s | CPU µs/q | peak RSS MiB | valid runs | / UDP |"
        print "|---|---:|---:|---:|---:|---:|"
        split("udp dnscrypt", transports, " ")
        for (t = 1; t <= 2; t++) {
            kind = transports[t]
            printf "| %s | %s | %s | %s | %d/%d | %s |\n", kind, shown(median(values["rate", kind]), "%.0f"),
                shown(median(values["cpu", kind]), "%.1f"), shown(median(values["rss", kind]) / 1024, "%.1f"),
                valid[kind], runs[kind], t == 1 ? "1" : shown(median(values["ratio", kind]), "%.3f")
        }
    }' "$results")

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cat <<EOF

## DNSCrypt benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- server: dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') on 127.0.0.1: UDP :$port ($LISTENERS listeners), DNSCrypt :$dnscryptPort ($DNSCRYPT_LISTENERS listeners; UDP, and TCP for truncated replies), no backend
- dnsdist threads: $dnsdistThreads
- tool: \`ovelund @<resolver> -p$LEVEL list.csv\` over $ROWS rows under GNU time, two queries a row, over UDP (\`@127.0.0.1:PORT\`) and over the server's DNSCrypt stamp (\`@sdns://...\`); q/s over the whole run
- medians of $REPEATS runs; a run is valid when every row of its report is $expectedAs; the ratio DNSCrypt / UDP is the median of the ratios of runs made next to each other

$summary
EOF
