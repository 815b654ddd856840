#!/usr/bin/env bash
# Measures the tool over DNS over TLS and DNS over HTTPS against the bench
# server (bench_server.cpp), side by side in the same run with the tool over
# UDP and with the TLS handshake rate the machine itself reaches against the
# same listeners (handshake_rate.cpp): what a connection per query would
# allow. The tool shares a few connections over a run, so it should stay well
# above that rate; streams.sh compares it with clients that do the same.
# Prints one markdown summary at the end.
#
#   bash bench/tls.sh                        # the full run
#   LEVELS=30 REPEATS=1 bash bench/tls.sh    # a quick one
#
# Settings (environment):
#   ROWS        rows of the list                          2000
#   LEVELS      lookups in flight (-p), handshake threads "30 300"
#   REPEATS     runs of each measurement                  3
#   HANDSHAKES  connections of each handshake-rate run    2 * ROWS, the tool's queries
#   TIMEOUT     the tool's -t in seconds                  the tool's default
#   LISTENERS   UDP listeners of the server               8
set -euo pipefail

ROWS=${ROWS:-2000}
LEVELS=${LEVELS:-"30 300"}
REPEATS=${REPEATS:-3}
HANDSHAKES=${HANDSHAKES:-$((2 * ROWS))}
TIMEOUT=${TIMEOUT:-}
LISTENERS=${LISTENERS:-8}

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVELS $REPEATS $HANDSHAKES $LISTENERS $TIMEOUT; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done

bash "$repo/scripts/install-test-deps.sh"
buildTargets "$repo/build/release" --preset release
cmake --build "$repo/build/release" --target ovelund_handshake_rate >/dev/null
tool="$repo/build/release/ovelund"
handshakeRate="$repo/build/release/bench/ovelund_handshake_rate"
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"

startServer "$repo/build/release/bench/ovelund_bench_server" --encrypted "$LISTENERS"
tlsPort=$(announced tls)
httpsPort=$(announced https)
caFile=$(announced ca)

results="$work/results.tsv"
: >"$results"

# Appends a line to the results and shows it: record <kind> <level> <repeat>
# <valid> <seconds> <GNU time file> <connections or rows> <server CPU s>.
record() {
    local kind=$1 level=$2 repeat=$3 valid=$4 seconds=$5 timeFile=$6 count=$7 server=$8
    printf '%s\t%d\t%d\t%d\t%s\t%s\t%d\t%d\t%s\n' "$kind" "$level" "$repeat" "$valid" "$seconds" \
        "$(cpuSeconds "$timeFile")" "$(timeField "$timeFile" "Maximum resident set size (kbytes)")" "$count" "$server" \
        >>"$results"
    tail -n 1 "$results" | awk -F'\t' '{printf "  %-13s -p%-4d %9.0f /s %7.3f s %6.2f CPU s, server %6.2f CPU s%s\n",
        $1, $2, $8 / $5, $5, $6, $9, $4 ? "" : "  INVALID"}' >&2
}

# The tool over the list under GNU time, with the test CA trusted.
runTool() {
    local arguments=("$1" "-p$2")
    [ -z "$TIMEOUT" ] || arguments+=("-t$TIMEOUT")
    cd "$dir" && SSL_CERT_FILE="$caFile" exec /usr/bin/time -v -o "$work/tool.time" "$tool" "${arguments[@]}" \
        list.csv 2>"$work/tool.log"
}

measureTool() {
    local kind=$1 resolver=$2 level=$3 repeat=$4
    rm -f "$dir"/output_*.csv
    local start end status=0 serverBefore
    serverBefore=$(serverCpu)
    start=$(nanoseconds)
    runWaited runTool "$resolver" "$level" || status=$?
    end=$(nanoseconds)
    local valid=1
    toolRunValid "$status" "$dir" "$ROWS" || valid=0
    rm -f "$dir"/output_*.csv
    record "$kind" "$level" "$repeat" "$valid" "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" \
        "$work/tool.time" "$ROWS" "$(awk -v a="$(serverCpu)" -v b="$serverBefore" 'BEGIN {printf "%.3f", a - b}')"
}

runHandshakes() {
    exec /usr/bin/time -v -o "$work/handshakes.time" "$handshakeRate" "$@" >"$work/handshakes.out" 2>"$work/handshakes.log"
}

# The handshake-rate program on `level` threads; valid when no connection
# failed. Its seconds leave out its start-up.
measureHandshakes() {
    local kind=$1 port=$2 level=$3 repeat=$4
    shift 4
    local serverBefore status=0
    serverBefore=$(serverCpu)
    runWaited runHandshakes "$port" "$caFile" "$HANDSHAKES" "$level" "$@" || status=$?
    local completed failed seconds
    read -r completed failed seconds <"$work/handshakes.out" || true
    local valid=1
    if [ "$status" -ne 0 ] || [ "${failed:-1}" -ne 0 ]; then
        valid=0
        log "  INVALID: exit status $status, ${failed:-?} connections failed:"
        cat "$work/handshakes.log" >&2
    fi
    record "$kind" "$level" "$repeat" "$valid" "${seconds:-1}" "$work/handshakes.time" "${completed:-0}" \
        "$(awk -v a="$(serverCpu)" -v b="$serverBefore" 'BEGIN {printf "%.3f", a - b}')"
}

log "server: UDP 127.0.0.1:$port ($LISTENERS listeners), TLS :$tlsPort, HTTPS :$httpsPort; dnsdist threads: $dnsdistThreads"
for level in $LEVELS; do
    for repeat in $(seq 1 "$REPEATS"); do
        log "$ROWS rows, $level in flight, run $repeat of $REPEATS"
        measureTool tool-udp "@127.0.0.1:$port" "$level" "$repeat"
        measureTool tool-tls "@tls://127.0.0.1:$tlsPort" "$level" "$repeat"
        measureTool tool-https "@https://127.0.0.1:$httpsPort/dns-query" "$level" "$repeat"
        measureHandshakes handshake-tls "$tlsPort" "$level" "$repeat"
        measureHandshakes query-tls "$tlsPort" "$level" "$repeat" --query
        measureHandshakes handshake-https "$httpsPort" "$level" "$repeat"
    done
done

# Medians over the valid runs; each ratio is the median of the ratios of the
# runs of one repeat, made next to each other.
summary=$(awk -F'\t' "$summaryFunctions"'
    # A ratio of two rates of one repeat, when both runs were valid.
    function pair(name, level, a, b,    r) {
        for (r = 1; r <= repeats; r++) if ((a, level, r) in rate && (b, level, r) in rate && rate[b, level, r] > 0)
            add(name, level, rate[a, level, r] / rate[b, level, r])
    }
    {
        kind = $1; level = $2; key = kind SUBSEP level
        if (!(level in seenLevel)) { seenLevel[level] = 1; levels[++levelCount] = level }
        runs[key]++
        if ($4 != 1) next
        valid[key]++
        # Two queries a row for the tool, a connection each for the handshake program.
        perSecond = (kind ~ /^tool-/ ? 2 * $8 : $8) / $5
        rate[kind, level, $3] = perSecond
        add("rate", key, perSecond); add("rows", key, $8 / $5); add("seconds", key, $5)
        add("cpu", key, $6 / $8 * 1e6); add("rss", key, $7); add("server", key, $9 / (kind ~ /^tool-/ ? 2 * $8 : $8) * 1e6)
    }
    END {
        print "| transport | in flight | rows/s | q/s | elapsed s | tool CPU µs/row | server CPU µs/q | peak RSS MiB | / UDP | valid runs |"
        print "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        split("udp tls https", transports, " ")
        for (l = 1; l <= levelCount; l++) {
            level = levels[l]
            pair("vsUdpTls", level, "tool-tls", "tool-udp"); pair("vsUdpHttps", level, "tool-https", "tool-udp")
            for (t = 1; t <= 3; t++) {
                kind = "tool-" transports[t]; key = kind SUBSEP level
                ratio = t == 1 ? 1 : median(values[t == 2 ? "vsUdpTls" : "vsUdpHttps", level])
                printf "| %s | %d | %s | %s | %s | %s | %s | %s | %s | %d/%d |\n", transports[t], level,
                    shown(median(values["rows", key]), "%.0f"), shown(median(values["rate", key]), "%.0f"),
                    shown(median(values["seconds", key]), "%.3f"), shown(median(values["cpu", key]), "%.0f"),
                    shown(median(values["server", key]), "%.0f"), shown(median(values["rss", key]) / 1024, "%.1f"),
                    shown(ratio, "%.3f"), valid[key], runs[key]
            }
        }
        print ""
        print "The machine'"'"'s own rate, the same listeners, as many threads as lookups in flight:"
        print ""
        print "| in flight | TLS handshakes/s | TLS handshake + query/s | HTTPS-port handshakes/s | tool DoT q/s / handshakes/s | tool DoT q/s / (handshake + query)/s | tool DoH q/s / HTTPS-port handshakes/s | client CPU µs/handshake | server CPU µs/handshake | valid runs |"
        print "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        for (l = 1; l <= levelCount; l++) {
            level = levels[l]
            pair("dot", level, "tool-tls", "handshake-tls"); pair("dotQuery", level, "tool-tls", "query-tls")
            pair("doh", level, "tool-https", "handshake-https")
            key = "handshake-tls" SUBSEP level
            printf "| %d | %s | %s | %s | %s | %s | %s | %s | %s | %d/%d, %d/%d, %d/%d |\n", level,
                shown(median(values["rate", key]), "%.0f"), shown(median(values["rate", "query-tls" SUBSEP level]), "%.0f"),
                shown(median(values["rate", "handshake-https" SUBSEP level]), "%.0f"),
                shown(median(values["dot", level]), "%.3f"), shown(median(values["dotQuery", level]), "%.3f"),
                shown(median(values["doh", level]), "%.3f"), shown(median(values["cpu", key]), "%.0f"),
                shown(median(values["server", key]), "%.0f"), valid[key], runs[key],
                valid["query-tls" SUBSEP level], runs["query-tls" SUBSEP level],
                valid["handshake-https" SUBSEP level], runs["handshake-https" SUBSEP level]
        }
    }' repeats="$REPEATS" "$results")

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cat <<EOF

## DoT / DoH benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- server: dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') on 127.0.0.1: UDP :$port ($LISTENERS listeners), TLS :$tlsPort, HTTPS :$httpsPort/dns-query, ECDSA P-256 test certificate, no backend
- dnsdist threads: $dnsdistThreads
- tool: \`SSL_CERT_FILE=<test CA> ovelund @<resolver> -pN list.csv\` over $ROWS rows under GNU time, two queries a row, on a few connections shared over the run; elapsed is the whole run
- handshakes: \`ovelund_handshake_rate <port> <CA> $HANDSHAKES <N threads> [--query]\`, GnuTLS with the tool's priorities and certificate check; a connection, its handshake (and one query), the closing alert; its time leaves out its start-up
- medians of $REPEATS runs; a tool run is valid when every row of its report is $expectedAs; each ratio is the median of the ratios of runs made next to each other

$summary
EOF
