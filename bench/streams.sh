#!/usr/bin/env bash
# Measures the tool over TCP, DNS over TLS and DNS over HTTPS against the
# bench server (bench_server.cpp --encrypted), each run side by side with a
# reference client at the same number of queries in flight against the same
# listener, each reference at its best: dnsperf over 8 connections over TCP
# and TLS, curl processes multiplexing HTTP/2 streams over HTTPS; one UDP
# line against dnsperf for scale; and the tool's peak memory over a large
# list over TLS. Prints one markdown summary at the end, with the
# connections each run made.
#
#   bash bench/streams.sh            # the full run, 5 to 10 minutes
#   QUICK=1 bash bench/streams.sh    # a quick one, under a minute once built
#
# Settings (environment):
#   ROWS             rows of the tool's list                     100000
#   LEVELS           queries in flight (-p, dnsperf's -q)        "30 100 300 3000"
#   REPEATS          runs of each measurement                    3
#   TRANSPORTS       any of tcp dot doh udp                      "tcp dot doh udp"
#   UDP_LEVEL        the level of the UDP line                   300
#   DNSPERF_SECONDS  length of each dnsperf run                  5
#   DNSPERF_CLIENTS  dnsperf's -c and -T over TCP and TLS        8
#   CURL_PROCESSES   curl processes, a connection each           8 (at most the level)
#   CURL_QUERIES     queries of each curl process                40000
#   CURL_STREAMS     streams of each curl process, at most       100 (the server's limit)
#   MEMORY_ROWS      rows of the memory run over TLS, 0 for none 1000000
#   MEMORY_LEVEL     its queries in flight                       300
#   MEMORY_TRANSPORT its transport: tcp, dot, doh or udp         dot
#   TIMEOUT          the tool's -t in seconds                    the tool's default
#   LISTENERS        UDP listeners of the server                 8
#   NETNS            run in a network namespace of its own: auto, 1 (must), 0 (never)   auto
#   BUILD_DIR        the release build to use                    build/release
#   QUICK            1: ROWS=10000 REPEATS=1 DNSPERF_SECONDS=1 CURL_QUERIES=5000 MEMORY_ROWS=0,
#                    unless set otherwise
set -euo pipefail

if [ "${QUICK:-0}" = 1 ]; then
    ROWS=${ROWS:-10000}
    REPEATS=${REPEATS:-1}
    DNSPERF_SECONDS=${DNSPERF_SECONDS:-1}
    CURL_QUERIES=${CURL_QUERIES:-5000}
    MEMORY_ROWS=${MEMORY_ROWS:-0}
fi
ROWS=${ROWS:-100000}
LEVELS=${LEVELS:-"30 100 300 3000"}
REPEATS=${REPEATS:-3}
TRANSPORTS=${TRANSPORTS:-"tcp dot doh udp"}
UDP_LEVEL=${UDP_LEVEL:-300}
DNSPERF_SECONDS=${DNSPERF_SECONDS:-5}
# dnsperf over TCP and TLS: a connection per client, a thread each. 8 are
# its best against this server up to 300 in flight; at 3000, 16 get 13 to
# 22 % more (the figures are in bench/README.md).
DNSPERF_CLIENTS=${DNSPERF_CLIENTS:-8}
# curl's best over HTTPS against this server: of 1 to 30 processes (a
# connection each) at the same streams in flight, 8 came within 5 % of the
# best at every level from 30 to 3000 (medians of 5 runs). Fewer are bound
# by curl's own CPU (about 14000 q/s a process), more take cores from the
# server, whose DoH thread is at a full core from 100 in flight.
CURL_PROCESSES=${CURL_PROCESSES:-8}
CURL_QUERIES=${CURL_QUERIES:-40000}
CURL_STREAMS=${CURL_STREAMS:-100}
MEMORY_ROWS=${MEMORY_ROWS:-1000000}
MEMORY_LEVEL=${MEMORY_LEVEL:-300}
MEMORY_TRANSPORT=${MEMORY_TRANSPORT:-dot}
TIMEOUT=${TIMEOUT:-}
LISTENERS=${LISTENERS:-8}
NETNS=${NETNS:-auto}
BUILD_DIR=${BUILD_DIR:-build/release}

# Distinct names in dnsperf's input, which it reads round and round.
readonly dnsperfNames=100000
# A dnsperf run counts when it lost at most one query in this many: now and
# then the server resets a connection under it, and dnsperf loses what was
# in flight there.
readonly dnsperfLossRatio=10000
# The memory the tool may take over MEMORY_ROWS rows.
readonly memoryBoundBytes=200000000

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVELS $REPEATS $UDP_LEVEL $DNSPERF_SECONDS $DNSPERF_CLIENTS $CURL_PROCESSES $CURL_QUERIES \
    $CURL_STREAMS $MEMORY_LEVEL $LISTENERS $TIMEOUT; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done
[[ $MEMORY_ROWS =~ ^[0-9]+$ ]] || { log "MEMORY_ROWS: not a number: '$MEMORY_ROWS'"; exit 2; }
for transport in $TRANSPORTS $MEMORY_TRANSPORT; do
    [[ $transport =~ ^(tcp|dot|doh|udp)$ ]] || { log "TRANSPORTS: not one of tcp dot doh udp: '$transport'"; exit 2; }
done
[[ $NETNS =~ ^(auto|0|1)$ ]] || { log "NETNS: not auto, 0 or 1: '$NETNS'"; exit 2; }
[[ $BUILD_DIR = /* ]] || BUILD_DIR="$repo/$BUILD_DIR"

# The curl processes at a level: no more than there are streams to share.
curlProcessesFor() { echo $(($1 < CURL_PROCESSES ? $1 : CURL_PROCESSES)); }

# Counting connections: in a network namespace of its own the script's
# processes are the only ones there, so the kernel's count of accepted TCP
# connections (PassiveOpens in /proc/net/snmp) taken before and after a run
# is exactly the connections that run made. The script builds first, then
# starts itself again in a new namespace (with loopback only, as the
# benchmark needs).
namespaceCommand() {
    if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
        echo "unshare --net"
    elif unshare --map-root-user --net true 2>/dev/null; then
        echo "unshare --map-root-user --net"
    fi
}

if [ -z "${OVELUND_BENCH_NAMESPACE:-}" ]; then
    bash "$repo/scripts/install-test-deps.sh"
    if [ "$BUILD_DIR" = "$repo/build/release" ]; then
        buildTargets "$BUILD_DIR" --preset release
    else
        buildTargets "$BUILD_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build "$BUILD_DIR" --target ovelund_doh_urls >/dev/null
    if [ "$NETNS" != 0 ]; then
        namespace=$(namespaceCommand)
        if [ -n "$namespace" ]; then
            log "starting again in a network namespace of its own ($namespace)"
            export OVELUND_BENCH_NAMESPACE=1
            exec $namespace -- bash "$0"
        fi
        [ "$NETNS" = auto ] || { log "NETNS=1, but no network namespace can be made here (unshare)"; exit 1; }
        log "no network namespace can be made here: connections are sampled with ss"
    fi
fi
insideNamespace=0
if [ -n "${OVELUND_BENCH_NAMESPACE:-}" ]; then
    ip link set lo up
    insideNamespace=1
fi

tool="$BUILD_DIR/ovelund"
dohUrls="$BUILD_DIR/bench/ovelund_doh_urls"
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"
seq 1 "$dnsperfNames" | sed "s/\$/.$benchZone A\n$asnName TXT/" >"$work/dnsperf.txt"

startServer "$BUILD_DIR/bench/ovelund_bench_server" --encrypted "$LISTENERS"
tlsPort=$(announced tls)
httpsPort=$(announced https)
caFile=$(announced ca)

# The curl lists: part k holds CURL_QUERIES requests (rows of an A and a TXT
# query), one part for each curl process of a run.
curlParts=0
for level in $LEVELS; do
    processes=$(curlProcessesFor "$level")
    ((processes > curlParts)) && curlParts=$processes
done
if [[ " $TRANSPORTS " == *" doh "* ]]; then
    log "writing the curl lists"
    "$dohUrls" "https://127.0.0.1:$httpsPort/dns-query" $(((curlParts * CURL_QUERIES + 1) / 2)) |
        awk -v perPart="$CURL_QUERIES" -v parts="$curlParts" -v prefix="$work/curl-part." '
            NR <= perPart * parts {print "url = \"" $0 "\"" > (prefix int((NR - 1) / perPart) ".cfg")}'
fi

# Connections made during a run: countStart <port> before it, countEnd after
# it sets `counted`. Without a namespace of its own a sampler lists the
# established connections to the port every 20 ms and the count is of the
# distinct ones it saw: a connection shorter than that can be missed.
passiveOpens() {
    awk '$1 == "Tcp:" { if (!column) { for (i = 2; i <= NF; i++) if ($i == "PassiveOpens") column = i; next }
        print $column; exit }' /proc/net/snmp
}
sampleConnections() {
    while [ ! -e "$work/sampled.stop" ]; do
        ss -tnH state established "( dport = :$1 )" 2>/dev/null
        sleep 0.02
    done >"$work/sampled"
}
opensBefore=0
counted=0
countStart() {
    if ((insideNamespace)); then
        opensBefore=$(passiveOpens)
    else
        rm -f "$work/sampled.stop"
        sampleConnections "$1" &
        sidePid=$!
    fi
}
countEnd() {
    if ((insideNamespace)); then
        counted=$(($(passiveOpens) - opensBefore))
    else
        # Asked to end rather than killed, which job control would report.
        touch "$work/sampled.stop"
        wait "$sidePid" || true
        sidePid=""
        counted=$(awk '{print $3}' "$work/sampled" | sort -u | wc -l)
    fi
}

results="$work/results.tsv"
: >"$results"

# Appends a line to the results and shows it: record <kind> <transport>
# <level> <repeat> <valid> <seconds> <queries> <CPU s> <peak RSS KiB>
# <connections> <server CPU s> <what ran> <queries a reference lost, "-" for the tool>.
record() {
    printf '%s\t%s\t%d\t%d\t%d\t%s\t%d\t%s\t%d\t%s\t%s\t%s\t%s\n' "$@" >>"$results"
    tail -n 1 "$results" | awk -F'\t' '{
        printf "  %-7s %-4s -p%-5d %9.0f q/s %8.3f s %6.1f CPU µs/q %7.1f MiB %4s connections, server %5.1f CPU µs/q  %s%s\n",
            $1, $2, $3, ($6 > 0 ? $7 / $6 : 0), $6, ($7 > 0 ? $8 / $7 * 1e6 : 0), $9 / 1024, $10,
            ($7 > 0 ? $11 / $7 * 1e6 : 0), $12, ($5 ? "" : "  INVALID")}' >&2
}

# The server's CPU seconds since `before`.
serverCpuSince() { awk -v now="$(serverCpu)" -v before="$1" 'BEGIN {printf "%.3f", now - before}'; }

listenerPort() {
    case $1 in
        udp | tcp) echo "$port" ;;
        dot) echo "$tlsPort" ;;
        doh) echo "$httpsPort" ;;
    esac
}

# The tool over the list in `directory` under GNU time, the test CA trusted.
runTool() {
    local directory=$1 resolver=$2 level=$3
    local arguments=("$resolver" "-p$level")
    [ -z "$TIMEOUT" ] || arguments+=("-t$TIMEOUT")
    cd "$directory" && SSL_CERT_FILE="$caFile" exec /usr/bin/time -v -o "$work/run.time" "$tool" "${arguments[@]}" \
        list.csv 2>"$work/tool.log"
}

# One run of the tool: measureTool <kind> <transport> <level> <repeat>
# <directory> <rows>.
measureTool() {
    local kind=$1 transport=$2 level=$3 repeat=$4 directory=$5 rows=$6
    rm -f "$directory"/output_*.csv
    local start end status=0 serverBefore listener
    listener=$(listenerPort "$transport")
    serverBefore=$(serverCpu)
    countStart "$listener"
    start=$(nanoseconds)
    runWaited runTool "$directory" "$(resolverFor "$transport")" "$level" || status=$?
    end=$(nanoseconds)
    countEnd
    local connections=$counted
    [ "$transport" != udp ] || connections=0
    local valid=1
    toolRunValid "$status" "$directory" "$rows" || valid=0
    rm -f "$directory"/output_*.csv
    record "$kind" "$transport" "$level" "$repeat" "$valid" "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" \
        $((2 * rows)) "$(cpuSeconds "$work/run.time")" "$(timeField "$work/run.time" "Maximum resident set size (kbytes)")" \
        "$connections" "$(serverCpuSince "$serverBefore")" "ovelund -p$level" -
}

# dnsperf under GNU time: runDnsperf <mode> <port> <in flight> <clients> <threads>.
runDnsperf() {
    exec /usr/bin/time -v -o "$work/run.time" dnsperf -m "$1" -s 127.0.0.1 -p "$2" -d "$work/dnsperf.txt" \
        -l "$DNSPERF_SECONDS" -q "$3" -c "$4" -T "$5" >"$work/dnsperf.out" 2>&1
}

# One dnsperf run, valid when it lost at most one query in dnsperfLossRatio
# and every reply was NOERROR.
measureDnsperf() {
    local transport=$1 level=$2 repeat=$3
    local mode=$transport clients threads
    if [ "$transport" = udp ]; then
        # As udp.sh: sockets are cheap, so more of them than the tool's.
        clients=$((level < 64 ? level : 64))
        threads=$((clients < 4 ? clients : 4))
    else
        clients=$DNSPERF_CLIENTS
        threads=$clients
    fi
    local listener status=0 serverBefore
    listener=$(listenerPort "$transport")
    serverBefore=$(serverCpu)
    countStart "$listener"
    runWaited runDnsperf "$mode" "$listener" "$level" "$clients" "$threads" || status=$?
    countEnd
    local connections=$counted
    [ "$transport" != udp ] || connections=0
    local completed lost noError seconds
    completed=$(awk '/Queries completed:/ {print $3; exit}' "$work/dnsperf.out")
    lost=$(awk '/Queries lost:/ {print $3; exit}' "$work/dnsperf.out")
    noError=$(awk '/Response codes:/ {for (i = 3; i < NF; i++) if ($i == "NOERROR") print $(i + 1); exit}' "$work/dnsperf.out")
    seconds=$(awk '/Run time \(s\):/ {print $4; exit}' "$work/dnsperf.out")
    local valid=1
    if [ "$status" -ne 0 ] || [ -z "$seconds" ] || [ "${completed:-0}" -eq 0 ] || [ -z "$lost" ] ||
        ((lost * dnsperfLossRatio > completed + lost)) || [ "${noError:-0}" -ne "$completed" ]; then
        valid=0
        log "  INVALID: dnsperf exit status $status, ${lost:-?} lost, ${noError:-?} NOERROR of ${completed:-?}:"
        tail -n 25 "$work/dnsperf.out" >&2
    fi
    record reference "$transport" "$level" "$repeat" "$valid" "${seconds:-1}" "${completed:-0}" \
        "$(cpuSeconds "$work/run.time")" "$(timeField "$work/run.time" "Maximum resident set size (kbytes)")" \
        "$connections" "$(serverCpuSince "$serverBefore")" "dnsperf -m $mode -c $clients -T $threads" "${lost:-0}"
}

# `processes` curl processes at once, each over a list part of its own, that
# share `streams` requests in flight on HTTP/2 as evenly as they can; each
# writes a line for each request to standard error (status, body bytes,
# connections it made), the replies themselves go nowhere.
runCurls() {
    local processes=$1 streams=$2 part pids=()
    for ((part = 0; part < processes; part++)); do
        /usr/bin/time -v -o "$work/curl-part.$part.time" curl -sS --no-progress-meter --http2 --parallel \
            --parallel-max $((streams / processes + (part < streams % processes))) --cacert "$caFile" \
            -H 'Accept: application/dns-message' \
            -w '%{stderr}%{http_code} %{size_download} %{num_connects}\n' -K "$work/curl-part.$part.cfg" \
            >/dev/null 2>"$work/curl-part.$part.out" &
        pids+=($!)
    done
    local status=0 pid
    for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
    return "$status"
}

# One run of the curl processes at the level's streams in flight, at most
# CURL_STREAMS a process (the server's limit on a connection: past it curl
# would open a connection for each further request); valid when every
# request got status 200 and a body.
measureCurl() {
    local level=$1 repeat=$2
    local processes streams
    processes=$(curlProcessesFor "$level")
    streams=$((level < processes * CURL_STREAMS ? level : processes * CURL_STREAMS))
    local start end status=0 serverBefore
    serverBefore=$(serverCpu)
    countStart "$httpsPort"
    start=$(nanoseconds)
    runWaited runCurls "$processes" "$streams" || status=$?
    end=$(nanoseconds)
    countEnd
    local connections=$counted
    local parts=() timeFiles=() part
    for ((part = 0; part < processes; part++)); do
        parts+=("$work/curl-part.$part.out")
        timeFiles+=("$work/curl-part.$part.time")
    done
    local answered cpu rss
    answered=$(cat "${parts[@]}" | grep -c -E '^200 [1-9][0-9]* [0-9]+$' || true)
    cpu=$(for file in "${timeFiles[@]}"; do cpuSeconds "$file"; echo; done | awk '{sum += $1} END {printf "%.3f", sum}')
    rss=$(for file in "${timeFiles[@]}"; do timeField "$file" "Maximum resident set size (kbytes)"; done | sort -n | tail -n 1)
    local valid=1
    if [ "$status" -ne 0 ] || [ "$answered" -ne $((processes * CURL_QUERIES)) ]; then
        valid=0
        log "  INVALID: curl exit status $status, $answered of $((processes * CURL_QUERIES)) requests answered with 200; the first other lines:"
        cat "${parts[@]}" | grep -v -E '^200 [1-9][0-9]* [0-9]+$' | head -n 5 >&2 || true
    fi
    record reference doh "$level" "$repeat" "$valid" "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" \
        "$answered" "$cpu" "${rss:-0}" "$connections" "$(serverCpuSince "$serverBefore")" \
        "$processes curl, $streams streams" $((processes * CURL_QUERIES - answered))
}

# The UDP line's level joins the others when it is not one of them.
allLevels=$LEVELS
if [[ " $TRANSPORTS " == *" udp "* ]] && [[ " $LEVELS " != *" $UDP_LEVEL "* ]]; then allLevels="$LEVELS $UDP_LEVEL"; fi
atLevel() { [ "$1" = udp ] && [ "$2" -eq "$UDP_LEVEL" ] || { [ "$1" != udp ] && [[ " $LEVELS " == *" $2 "* ]]; }; }

log "server: UDP and TCP 127.0.0.1:$port ($LISTENERS UDP listeners), TLS :$tlsPort, HTTPS :$httpsPort; dnsdist threads: $dnsdistThreads"
for level in $allLevels; do
    for repeat in $(seq 1 "$REPEATS"); do
        log "$ROWS rows, $level in flight, run $repeat of $REPEATS"
        for transport in $TRANSPORTS; do
            atLevel "$transport" "$level" || continue
            measureTool tool "$transport" "$level" "$repeat" "$dir" "$ROWS"
            if [ "$transport" = doh ]; then
                measureCurl "$level" "$repeat"
            else
                measureDnsperf "$transport" "$level" "$repeat"
            fi
        done
    done
done

if [ "$MEMORY_ROWS" -gt 0 ]; then
    log "memory: $MEMORY_ROWS rows over $MEMORY_TRANSPORT, $MEMORY_LEVEL in flight"
    writeList "$MEMORY_ROWS" "$work/rows-$MEMORY_ROWS"
    measureTool memory "$MEMORY_TRANSPORT" "$MEMORY_LEVEL" 1 "$work/rows-$MEMORY_ROWS" "$MEMORY_ROWS"
fi

# Medians over the valid runs; the ratio is the median of the ratios of the
# runs made next to each other (one repeat of one transport and level).
summary=$(awk -F'\t' "$summaryFunctions"'
    function rateOf(queries, seconds) { return seconds > 0 ? queries / seconds : 0 }
    function mebibytes(kibibytes) { return kibibytes == "" ? "" : kibibytes / 1024 }
    $1 == "memory" { memory = $0; next }
    {
        kind = $1; key = $2 SUBSEP $3
        runs[kind, key]++
        if (kind == "reference") { what[key] = $12; lost[key] += $13 }
        if ($5 != 1) next
        valid[kind, key]++
        rate[kind, key, $4] = rateOf($7, $6)
        add(kind "rate", key, rate[kind, key, $4]); add(kind "cpu", key, $8 / $7 * 1e6)
        add(kind "rss", key, $9); add(kind "connections", key, $10); add(kind "server", key, $11 / $7 * 1e6)
        if (kind == "tool") add("rows", key, $7 / 2 / $6)
    }
    END {
        print "| transport | in flight | tool rows/s | tool q/s | reference | reference q/s | tool / reference | connections tool, reference | CPU µs/q tool, reference | server CPU µs/q tool, reference | peak RSS MiB tool, reference | valid runs tool, reference | reference lost |"
        print "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
        transportCount = split(transports, transport, " "); levelCount = split(levels, level, " ")
        for (t = 1; t <= transportCount; t++) for (l = 1; l <= levelCount; l++) {
            key = transport[t] SUBSEP level[l]
            if (!(("tool", key) in runs)) continue
            split(key, part, SUBSEP)
            for (r = 1; r <= repeats; r++) {
                if (("tool", key, r) in rate && ("reference", key, r) in rate && rate["reference", key, r] > 0)
                    add("ratio", key, rate["tool", key, r] / rate["reference", key, r])
            }
            udp = part[1] == "udp"
            printf "| %s | %d | %s | %s | %s | %s | %s | %s, %s | %s, %s | %s, %s | %s, %s | %d/%d, %d/%d | %d |\n",
                part[1], part[2], shown(median(values["rows", key]), "%.0f"),
                shown(median(values["toolrate", key]), "%.0f"), what[key],
                shown(median(values["referencerate", key]), "%.0f"), shown(median(values["ratio", key]), "%.3f"),
                udp ? "-" : shown(median(values["toolconnections", key]), "%d"),
                udp ? "-" : shown(median(values["referenceconnections", key]), "%d"),
                shown(median(values["toolcpu", key]), "%.1f"), shown(median(values["referencecpu", key]), "%.1f"),
                shown(median(values["toolserver", key]), "%.1f"), shown(median(values["referenceserver", key]), "%.1f"),
                shown(mebibytes(median(values["toolrss", key])), "%.1f"),
                shown(mebibytes(median(values["referencerss", key])), "%.1f"),
                valid["tool", key], runs["tool", key], valid["reference", key], runs["reference", key], lost[key]
        }
        if (memory != "") {
            split(memory, m, "\t")
            print ""
            print "Memory: the tool over " m[7] / 2 " rows over " m[2] " at -p" m[3] ":"
            print ""
            print "| rows | valid | peak RSS MiB | peak RSS MB | under " memoryBound / 1e6 " MB | KiB per row | elapsed s | q/s | connections |"
            print "|---:|---|---:|---:|---|---:|---:|---:|---:|"
            if (m[5] == 1) {
                printf "| %d | yes | %.1f | %.1f | %s | %.3f | %.3f | %.0f | %d |\n", m[7] / 2, m[9] / 1024,
                    m[9] * 1024 / 1e6, (m[9] * 1024 < memoryBound ? "yes" : "**no**"), m[9] / (m[7] / 2), m[6],
                    m[7] / m[6], m[10]
            } else {
                printf "| %d | **no** (report incomplete) | %.1f | %.1f | - | - | %.3f | - | %d |\n", m[7] / 2,
                    m[9] / 1024, m[9] * 1024 / 1e6, m[6], m[10]
            }
        }
    }' repeats="$REPEATS" transports="$TRANSPORTS" levels="$allLevels" memoryBound="$memoryBoundBytes" "$results")

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
if ((insideNamespace)); then
    countedHow="accepted TCP connections (PassiveOpens) in the benchmark's own network namespace, before and after each run: exact"
else
    countedHow="distinct connections to the listener in \`ss\` samples every 20 ms: a connection shorter than that can be missed"
fi
invalid=$(awk -F'\t' '$5 != 1' "$results" | wc -l)
cat <<EOF

## TCP / DoT / DoH benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- server: dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') on 127.0.0.1: UDP and TCP :$port ($LISTENERS UDP listeners), TLS :$tlsPort, HTTPS :$httpsPort/dns-query (HTTP/2, 100 streams per connection), ECDSA P-256 test certificate, no backend
- dnsdist threads: $dnsdistThreads
- tool: \`SSL_CERT_FILE=<test CA> ovelund @<resolver> -pN list.csv\` over $ROWS rows (two queries a row) under GNU time; its time is the whole run (start-up, list, lookups, report); it picks its connections itself (counted in the table)
- dnsperf $(dnsperf -h 2>&1 | awk '/^Version/ {print $2; exit}'): $DNSPERF_SECONDS s a run, \`-q N\`, over TCP and TLS \`-c $DNSPERF_CLIENTS -T $DNSPERF_CLIENTS\` (a connection per client), over UDP \`-c min(N, 64) -T min(4, -c)\` as udp.sh; A and TXT queries alternating; valid when it lost at most one query in $dnsperfLossRatio (the server resets a TCP connection under it now and then) and every reply was NOERROR
- curl $(curl --version | awk 'NR == 1 {print $2}'): $CURL_PROCESSES processes (at most N), a connection each, each \`curl --http2 --parallel --parallel-max S\` over its own $CURL_QUERIES GET requests (\`?dns=\`, identifier 0, Accept: application/dns-message), the S of all processes adding up to N, at most $CURL_STREAMS each (the server's streams on a connection); its time is the whole run of all processes; valid when every request got status 200 and a body. dnsperf's DoH mode loses most queries against this server once several are in flight on a connection
- connections: $countedHow
- CPU µs/q: user plus system time from GNU time, per query (dnsperf's and curl's include their start-up); server CPU: dnsdist's, from /proc, per query of the run
- medians of $REPEATS runs; a tool run is valid when every row of its report is $expectedAs; invalid runs ($invalid in all) are left out of every figure; the ratio is the median of the ratios of the runs made next to each other

$summary

Every run, in the order made (q/s of the run; CPU and server CPU per query):

| kind | transport | in flight | repeat | valid | q/s | elapsed s | connections | CPU µs/q | server CPU µs/q | peak RSS MiB | what ran | lost |
|---|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---|---:|
$(awk -F'\t' '{printf "| %s | %s | %d | %d | %s | %.0f | %.3f | %s | %.1f | %.1f | %.1f | %s | %s |\n", $1, $2, $3, $4,
    ($5 ? "yes" : "**no**"), ($6 > 0 ? $7 / $6 : 0), $6, ($2 == "udp" ? "-" : $10), ($7 > 0 ? $8 / $7 * 1e6 : 0),
    ($7 > 0 ? $11 / $7 * 1e6 : 0), $9 / 1024, $12, $13}' "$results")
EOF
