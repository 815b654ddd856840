#!/usr/bin/env bash
# Measures the tool over DNS over QUIC and over DNS over HTTPS over HTTP/3,
# side by side with the tool's own DNS over TLS figure: DoT against the
# bench server's dnsdist, DoQ and HTTP/3 against the QUIC test server
# (tests/support/quic_test_server, Go on quic-go), which forwards every
# query over UDP to the same dnsdist. Prints one markdown summary at the end,
# with the QUIC connections each run opened and the CPU the QUIC server
# spent, which tells when the server is the bound.
#
#   bash bench/quic.sh                              # the full run
#   ROWS=10000 REPEATS=1 bash bench/quic.sh         # a quick one
#
# Settings (environment):
#   ROWS        rows of the list                  100000
#   LEVELS      lookups in flight (-p), a list    "30 300"
#   REPEATS     runs of each measurement          3
#   LISTENERS   UDP listeners of the server       8
set -euo pipefail

ROWS=${ROWS:-100000}
LEVELS=${LEVELS:-30 300}
REPEATS=${REPEATS:-3}
LISTENERS=${LISTENERS:-8}

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVELS $REPEATS $LISTENERS; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done

bash "$repo/scripts/install-deps.sh"
buildTargets "$repo/build/release" --preset release
cmake --build "$repo/build/release" --target ovelund_quic_test_server_program >/dev/null
tool="$repo/build/release/ovelund"
quicServer="$repo/build/release/tests/ovelund_quic_test_server"
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"

startServer "$repo/build/release/bench/ovelund_bench_server" --encrypted "$LISTENERS"
tlsPort=$(announced tls)
benchCa=$(announced ca)

# The QUIC server's own certificate, for 127.0.0.1, trusted by the QUIC runs.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/quic.key" -out "$work/quic.pem" 2>/dev/null

quicPids=()
# Starts the QUIC server in a mode (doq, h3) on a port of the system's
# choosing; sets quicPort.
startQuicServer() {
    local mode=$1
    "$quicServer" -mode "$mode" -listen 127.0.0.1:0 -cert "$work/quic.pem" -key "$work/quic.key" \
        -upstream "127.0.0.1:$port" -record "$work/$mode.record" -record-queries=false 2>"$work/$mode.log" &
    quicPids+=($!)
    until grep -q '^listening ' "$work/$mode.log"; do
        running "${quicPids[-1]}" || { log "the QUIC server did not start:"; cat "$work/$mode.log" >&2; exit 1; }
        sleep 0.1
    done
    quicPort=$(awk '/^listening / {n = split($2, parts, ":"); print parts[n]; exit}' "$work/$mode.log")
}
stopQuicServers() { for pid in "${quicPids[@]}"; do stopJob "$pid" 5; done; }
trap 'stopQuicServers; cleanUp' EXIT

startQuicServer doq
doqPort=$quicPort
doqPid=${quicPids[-1]}
startQuicServer h3
h3Port=$quicPort
h3Pid=${quicPids[-1]}

# CPU seconds a process has used so far.
processCpu() { awk -v ticks="$ticks" '{sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / ticks}' /proc/"$1"/stat; }
# Connections the QUIC server has recorded so far in a mode.
quicConnections() { grep -c '^connection ' "$work/$1.record" 2>/dev/null || true; }

results="$work/results.tsv"
: >"$results"

runTool() {
    local resolver=$1 level=$2 trust=$3
    cd "$dir" && SSL_CERT_FILE=$trust exec /usr/bin/time -v -o "$work/tool.time" "$tool" "$resolver" "-p$level" \
        list.csv 2>"$work/tool.log"
}

# One run, appended to the results: <transport> <level> <repeat> <valid>
# <seconds> <CPU s> <peak RSS KiB> <connections> <server CPU s>.
measureTool() {
    local transport=$1 resolver=$2 trust=$3 level=$4 repeat=$5 serverPid=$6
    rm -f "$dir"/output_*.csv
    local connectionsBefore=0 cpuBefore start end status=0 valid=1
    [ "$transport" = dot ] || connectionsBefore=$(quicConnections "$transport")
    cpuBefore=$(processCpu "$serverPid")
    start=$(nanoseconds)
    runWaited runTool "$resolver" "$level" "$trust" || status=$?
    end=$(nanoseconds)
    toolRunValid "$status" "$dir" "$ROWS" || valid=0
    rm -f "$dir"/output_*.csv
    local connections=-
    [ "$transport" = dot ] || connections=$(($(quicConnections "$transport") - connectionsBefore))
    printf '%s\t%d\t%d\t%d\t%s\t%s\t%d\t%s\t%s\n' "$transport" "$level" "$repeat" "$valid" \
        "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" "$(cpuSeconds "$work/tool.time")" \
        "$(timeField "$work/tool.time" "Maximum resident set size (kbytes)")" "$connections" \
        "$(awk -v a="$cpuBefore" -v b="$(processCpu "$serverPid")" 'BEGIN {printf "%.2f", b - a}')" >>"$results"
    tail -n 1 "$results" | awk -F'\t' -v rows="$ROWS" '{printf "  %-4s -p%-5s %8.0f q/s %7.3f s %6.2f CPU s, %s connections, server %s CPU s%s\n",
        $1, $2, 2 * rows / $5, $5, $6, $8, $9, $4 ? "" : "  INVALID"}' >&2
}

log "bench server: UDP :$port, DoT :$tlsPort; QUIC server: DoQ :$doqPort, HTTP/3 :$h3Port"
for level in $LEVELS; do
    for repeat in $(seq 1 "$REPEATS"); do
        log "$ROWS rows, $level in flight, run $repeat of $REPEATS"
        measureTool dot "@tls://127.0.0.1:$tlsPort" "$benchCa" "$level" "$repeat" "$dnsdistPid"
        measureTool doq "@quic://127.0.0.1:$doqPort" "$work/quic.pem" "$level" "$repeat" "$doqPid"
        measureTool h3 "@h3://127.0.0.1:$h3Port/dns-query" "$work/quic.pem" "$level" "$repeat" "$h3Pid"
    done
done

summary=$(awk -F'\t' -v rows="$ROWS" -v repeats="$REPEATS" -v levels="$LEVELS" "$summaryFunctions"'
    {
        key = $1 SUBSEP $2
        runs[key]++
        if ($4 != 1) next
        valid[key]++
        rate[$1, $2, $3] = 2 * rows / $5
        add("rate", key, 2 * rows / $5); add("cpu", key, $6 / (2 * rows) * 1e6); add("rss", key, $7)
        add("connections", key, $8); add("server", key, $9)
    }
    END {
        print "| transport | in flight | q/s | / DoT | tool CPU µs/q | peak RSS MiB | QUIC connections | server CPU s | valid runs |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
        n = split(levels, level, " ")
        split("dot doq h3", transports, " ")
        for (l = 1; l <= n; l++) for (t = 1; t <= 3; t++) {
            kind = transports[t]; key = kind SUBSEP level[l]
            for (r = 1; r <= repeats; r++) if ((kind, level[l], r) in rate && ("dot", level[l], r) in rate)
                add("ratio", key, rate[kind, level[l], r] / rate["dot", level[l], r])
            printf "| %s | %s | %s | %s | %s | %s | %s | %s | %d/%d |\n", kind, level[l],
                shown(median(values["rate", key]), "%.0f"), shown(median(values["ratio", key]), "%.3f"),
                shown(median(values["cpu", key]), "%.1f"), shown(median(values["rss", key]) / 1024, "%.1f"),
                kind == "dot" ? "-" : values["connections", key], shown(median(values["server", key]), "%.2f"),
                valid[key], runs[key]
        }
    }' "$results")

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cat <<SUMMARY

## QUIC benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- DoT: dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') (the bench server, $LISTENERS UDP listeners, one TLS listener); DoQ and HTTP/3: the QUIC test server (Go $(go env GOVERSION 2>/dev/null), quic-go), one process per mode, forwarding each query over UDP to the same dnsdist
- tool: \`ovelund @<resolver> -p<in flight> list.csv\` over $ROWS rows under GNU time, two queries a row; q/s over the whole run
- medians of $REPEATS runs; a run is valid when every row of its report is $expectedAs; "/ DoT" is the median of the ratios of runs made next to each other; QUIC connections: those the server recorded in each run; server CPU: the CPU the server of that transport (dnsdist for DoT) spent in the run

$summary
SUMMARY
