#!/usr/bin/env bash
# Measures the tool over DNS over QUIC and over DNS over HTTPS over HTTP/3,
# side by side with its own figures over the stream transports they stand
# in for: DoQ beside DNS over TLS, HTTP/3 beside DNS over HTTPS (HTTP/2).
# DoT and DoH ask the bench server's dnsdist (--encrypted); DoQ and HTTP/3
# ask the QUIC bench server of our own (bench/quic_bench_server.cpp, on the
# tool's QUIC stack), which answers from the same rules and is not the
# bound. Prints one markdown summary at the end, with the QUIC connections
# each run opened and the CPU each server spent per query.
#
#   bash bench/quic.sh                              # the full run
#   ROWS=10000 REPEATS=1 bash bench/quic.sh         # a quick one
#   BASE_BUILD_DIR=/path/to/build/release TRANSPORTS="dot doq" bash bench/quic.sh
#
# Settings (environment):
#   ROWS          rows of the list                        100000
#   LEVELS        lookups in flight (-p), a list          "30 300"
#   REPEATS       runs of each measurement                3
#   LISTENERS     UDP listeners of the bench server       8
#   QUIC_THREADS  threads of the QUIC bench server        8
#   TRANSPORTS    any of dot doq doh h3                   "dot doq doh h3"
#   BASE_BUILD_DIR  a build directory of another commit   none
#                 whose ovelund runs right after this one's, each
#                 transport, as base-<transport>
set -euo pipefail

ROWS=${ROWS:-100000}
LEVELS=${LEVELS:-30 300}
REPEATS=${REPEATS:-3}
LISTENERS=${LISTENERS:-8}
QUIC_THREADS=${QUIC_THREADS:-8}
TRANSPORTS=${TRANSPORTS:-dot doq doh h3}
BASE_BUILD_DIR=${BASE_BUILD_DIR:-}

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVELS $REPEATS $LISTENERS $QUIC_THREADS; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done

for transport in $TRANSPORTS; do
    [[ $transport =~ ^(dot|doq|doh|h3)$ ]] || { log "not a transport: '$transport'"; exit 2; }
done
if [ -n "$BASE_BUILD_DIR" ] && [ ! -x "$BASE_BUILD_DIR/ovelund" ]; then
    log "BASE_BUILD_DIR holds no ovelund: '$BASE_BUILD_DIR'"
    exit 2
fi

bash "$repo/scripts/install-test-deps.sh"
buildTargets "$repo/build/release" --preset release
cmake --build "$repo/build/release" --target ovelund_quic_bench_server >/dev/null
tool="$repo/build/release/ovelund"
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"

startServer "$repo/build/release/bench/ovelund_bench_server" --encrypted "$LISTENERS"
tlsPort=$(announced tls)
httpsPort=$(announced https)
benchCa=$(announced ca)

# The QUIC bench server: its ports and CA from its announcement, one line on
# standard error for each connection it takes.
"$repo/build/release/bench/ovelund_quic_bench_server" "$QUIC_THREADS" >"$work/quic.port" 2>"$work/quic.log" &
quicPid=$!
trap 'stopJob "$quicPid" 5; cleanUp' EXIT
until grep -q '^ca ' "$work/quic.port"; do
    running "$quicPid" || { log "the QUIC bench server did not start:"; cat "$work/quic.log" >&2; exit 1; }
    sleep 0.1
done
quicAnnounced() { awk -v key="$1" '$1 == key {print $2; exit}' "$work/quic.port"; }
doqPort=$(quicAnnounced doq)
h3Port=$(quicAnnounced h3)
quicCa=$(quicAnnounced ca)

# CPU seconds a process has used so far.
processCpu() { awk -v ticks="$ticks" '{sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / ticks}' /proc/"$1"/stat; }
# Connections the QUIC bench server has taken so far over a protocol.
quicConnections() { grep -c "^connection $1\$" "$work/quic.log" || true; }

results="$work/results.tsv"
: >"$results"

runTool() {
    local binary=$1 resolver=$2 level=$3 trust=$4
    cd "$dir" && SSL_CERT_FILE=$trust exec /usr/bin/time -v -o "$work/tool.time" "$binary" "$resolver" "-p$level" \
        list.csv 2>"$work/tool.log"
}

# One run, appended to the results: <transport> <level> <repeat> <valid>
# <seconds> <CPU s> <peak RSS KiB> <connections> <server CPU s>.
measureTool() {
    local transport=$1 level=$2 repeat=$3 resolver trust serverPid protocol="" binary=$tool
    if [[ $transport == base-* ]]; then binary=$BASE_BUILD_DIR/ovelund; fi
    case ${transport#base-} in
        dot) resolver="@tls://127.0.0.1:$tlsPort" trust=$benchCa serverPid=$dnsdistPid ;;
        doh) resolver="@https://127.0.0.1:$httpsPort/dns-query" trust=$benchCa serverPid=$dnsdistPid ;;
        doq) resolver="@quic://127.0.0.1:$doqPort" trust=$quicCa serverPid=$quicPid protocol=doq ;;
        h3) resolver="@h3://127.0.0.1:$h3Port/dns-query" trust=$quicCa serverPid=$quicPid protocol=h3 ;;
    esac
    rm -f "$dir"/output_*.csv
    local connectionsBefore=0 cpuBefore start end status=0 valid=1
    [ -z "$protocol" ] || connectionsBefore=$(quicConnections "$protocol")
    cpuBefore=$(processCpu "$serverPid")
    start=$(nanoseconds)
    runWaited runTool "$binary" "$resolver" "$level" "$trust" || status=$?
    end=$(nanoseconds)
    toolRunValid "$status" "$dir" "$ROWS" || valid=0
    rm -f "$dir"/output_*.csv
    local connections=-
    [ -z "$protocol" ] || connections=$(($(quicConnections "$protocol") - connectionsBefore))
    printf '%s\t%d\t%d\t%d\t%s\t%s\t%d\t%s\t%s\n' "$transport" "$level" "$repeat" "$valid" \
        "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" "$(cpuSeconds "$work/tool.time")" \
        "$(timeField "$work/tool.time" "Maximum resident set size (kbytes)")" "$connections" \
        "$(awk -v a="$cpuBefore" -v b="$(processCpu "$serverPid")" 'BEGIN {printf "%.2f", b - a}')" >>"$results"
    tail -n 1 "$results" | awk -F'\t' -v rows="$ROWS" '{printf "  %-9s -p%-5s %8.0f q/s %7.3f s %6.2f CPU s, %s connections, server %s CPU s%s\n",
        $1, $2, 2 * rows / $5, $5, $6, $8, $9, $4 ? "" : "  INVALID"}' >&2
}

log "bench server: UDP :$port, DoT :$tlsPort, DoH :$httpsPort; QUIC bench server: DoQ :$doqPort, HTTP/3 :$h3Port"
for level in $LEVELS; do
    for repeat in $(seq 1 "$REPEATS"); do
        log "$ROWS rows, $level in flight, run $repeat of $REPEATS"
        for transport in $TRANSPORTS; do
            measureTool "$transport" "$level" "$repeat"
            [ -z "$BASE_BUILD_DIR" ] || measureTool "base-$transport" "$level" "$repeat"
        done
    done
done

# Each QUIC transport is compared with the stream transport it stands in for.
kinds=$TRANSPORTS
[ -z "$BASE_BUILD_DIR" ] || kinds="$kinds $(printf 'base-%s ' $TRANSPORTS)"
summary=$(awk -F'\t' -v rows="$ROWS" -v repeats="$REPEATS" -v levels="$LEVELS" -v kinds="$kinds" "$summaryFunctions"'
    {
        key = $1 SUBSEP $2
        runs[key]++
        if ($4 != 1) next
        valid[key]++
        rate[$1, $2, $3] = 2 * rows / $5
        add("rate", key, 2 * rows / $5); add("cpu", key, $6 / (2 * rows) * 1e6); add("rss", key, $7)
        add("connections", key, $8); add("server", key, $9 / (2 * rows) * 1e6)
    }
    END {
        print "| transport | in flight | q/s | / DoT or DoH | tool CPU µs/q | peak RSS MiB | QUIC connections | server CPU µs/q | valid runs |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
        n = split(levels, level, " ")
        kindCount = split(kinds, transports, " ")
        base["doq"] = "dot"; base["h3"] = "doh"; base["base-doq"] = "base-dot"; base["base-h3"] = "base-doh"
        for (l = 1; l <= n; l++) for (t = 1; t <= kindCount; t++) {
            kind = transports[t]; key = kind SUBSEP level[l]
            if (kind in base) for (r = 1; r <= repeats; r++)
                if ((kind, level[l], r) in rate && (base[kind], level[l], r) in rate)
                    add("ratio", key, rate[kind, level[l], r] / rate[base[kind], level[l], r])
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %d/%d |\n", kind, level[l],
                shown(median(values["rate", key]), "%.0f"),
                kind in base ? shown(median(values["ratio", key]), "%.3f") : "-",
                shown(median(values["cpu", key]), "%.1f"), shown(median(values["rss", key]) / 1024, "%.1f"),
                kind in base ? values["connections", key] : "-", shown(median(values["server", key]), "%.1f"),
                valid[key], runs[key]
        }
    }' "$results")

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cat <<SUMMARY

## QUIC benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- DoT and DoH (HTTP/2): dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') (the bench server, $LISTENERS UDP listeners, one TLS and one HTTPS listener); DoQ and HTTP/3: the QUIC bench server of our own, $QUIC_THREADS threads (ngtcp2 $(pkg-config --modversion libngtcp2), nghttp3 $(pkg-config --modversion libnghttp3))
- tool: \`ovelund @<resolver> -p<in flight> list.csv\` over $ROWS rows under GNU time, two queries a row; q/s over the whole run${BASE_BUILD_DIR:+; base-<transport>: the same with $BASE_BUILD_DIR/ovelund (commit $(git -C "$BASE_BUILD_DIR" rev-parse --short HEAD 2>/dev/null || echo unknown)), run right after}
- medians of $REPEATS runs; a run is valid when every row of its report is $expectedAs; "/ DoT or DoH": DoQ / DoT and HTTP/3 / DoH, the median of the ratios of runs made next to each other; QUIC connections: those the QUIC server took in each run; server CPU: what the server of that transport (dnsdist for DoT and DoH, the whole QUIC server process for DoQ and HTTP/3) spent in the run, per query

$summary
SUMMARY
