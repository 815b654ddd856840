#!/usr/bin/env bash
# Measures the tool over UDP against a local dnsdist server (bench_server.cpp)
# and, side by side in the same run, dnsperf against the same server at the
# same number of queries in flight; with BASE_BUILD_DIR, another build of
# the tool as well, the three alternated in each repeat. Prints one
# markdown summary at the end.
#
#   bash bench/udp.sh                          # the full run
#   ROWS=10000 REPEATS=1 bash bench/udp.sh     # a quick one
#   BASE_BUILD_DIR=/path/to/other/build/release bash bench/udp.sh
#
# Settings (environment):
#   ROWS             list sizes                       "10000 100000 1000000"
#   LEVELS           queries in flight (-p, -q)       "30 300 3000"
#   REPEATS          runs of each measurement         3
#   LISTENERS        UDP listeners of the server      8
#   UDP_BUFFER       bytes of each listener's buffers 4194304
#   DNSPERF_SECONDS  length of each dnsperf run       5
#   DNSPERF_THREADS  dnsperf's -T, at most its -c     4
#   DNSPERF_CLIENTS  dnsperf's -c, at most the level  64
#   BASE_BUILD_DIR   a build directory of another     none
#                    commit, whose ovelund runs too
set -euo pipefail

ROWS=${ROWS:-"10000 100000 1000000"}
LEVELS=${LEVELS:-"30 300 3000"}
REPEATS=${REPEATS:-3}
LISTENERS=${LISTENERS:-8}
UDP_BUFFER=${UDP_BUFFER:-4194304}
DNSPERF_SECONDS=${DNSPERF_SECONDS:-5}
DNSPERF_THREADS=${DNSPERF_THREADS:-4}
DNSPERF_CLIENTS=${DNSPERF_CLIENTS:-64}
BASE_BUILD_DIR=${BASE_BUILD_DIR:-}

# Distinct names in dnsperf's input, which it reads round and round.
readonly dnsperfNames=100000

source "$(dirname "$0")/common.sh"

for level in $LEVELS $REPEATS $LISTENERS $DNSPERF_SECONDS $DNSPERF_THREADS $DNSPERF_CLIENTS; do
    [[ $level =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$level'"; exit 2; }
done
for rows in $ROWS; do
    [[ $rows =~ ^[1-9][0-9]*$ ]] || { log "ROWS: not a positive number: '$rows'"; exit 2; }
done
if [ -n "$BASE_BUILD_DIR" ] && [ ! -x "$BASE_BUILD_DIR/ovelund" ]; then
    log "BASE_BUILD_DIR holds no ovelund: '$BASE_BUILD_DIR'"
    exit 2
fi

bash "$repo/scripts/install-test-deps.sh"
buildTargets "$repo/build/release" --preset release
tools=("tool:$repo/build/release/ovelund")
[ -n "$BASE_BUILD_DIR" ] && tools+=("base:$BASE_BUILD_DIR/ovelund")
makeWorkDirectory

log "writing the lists"
for rows in $ROWS; do writeList "$rows" "$work/rows-$rows"; done
seq 1 "$dnsperfNames" | sed "s/\$/.$benchZone A\n$asnName TXT/" >"$work/dnsperf.txt"

startServer "$repo/build/release/bench/ovelund_bench_server" "$LISTENERS" "$UDP_BUFFER"

# What the server runs with: its UDP threads and buffers.
udpThreads=$(grep -c '/udpClie' /proc/"$dnsdistPid"/task/*/comm | awk -F: '{n += $2} END {print n}')
receiveBuffer=$(ss -uamn "sport = :$port" 2>/dev/null | grep -o 'rb[0-9]*' | head -n 1 | tr -d rb || true)

results="$work/results.tsv"
: >"$results"

# A build of the tool (binary $3) over the list in `dir` (where its report
# goes) under GNU time.
runTool() {
    cd "$1" && exec /usr/bin/time -v -o "$work/tool.time" "$3" "@127.0.0.1:$port" "-p$2" list.csv 2>"$work/tool.log"
}

# One run of a build of the tool ("name:binary") over a list: appends a
# line to the results, under the build's name.
measureTool() {
    local rows=$1 level=$2 repeat=$3 name=${4%%:*} binary=${4#*:}
    local dir="$work/rows-$rows"
    rm -f "$dir"/output_*.csv
    local start end status=0
    start=$(nanoseconds)
    runWaited runTool "$dir" "$level" "$binary" || status=$?
    end=$(nanoseconds)
    local valid=1
    toolRunValid "$status" "$dir" "$rows" || valid=0
    rm -f "$dir"/output_*.csv
    local user system rss
    user=$(timeField "$work/tool.time" "User time (seconds)")
    system=$(timeField "$work/tool.time" "System time (seconds)")
    rss=$(timeField "$work/tool.time" "Maximum resident set size (kbytes)")
    awk -v name="$name" -v rows="$rows" -v level="$level" -v repeat="$repeat" -v valid="$valid" -v ns=$((end - start)) \
        -v user="$user" -v sys="$system" -v rss="$rss" 'BEGIN {
            seconds = ns / 1e9
            printf "%s\t%d\t%d\t%d\t%d\t%.6f\t%.2f\t%d\t%.1f\t%.1f\n", name, rows, level, repeat, valid, seconds,
                user + sys, rss, rows / seconds, 2 * rows / seconds
        }' >>"$results"
    tail -n 1 "$results" | awk -F'\t' '{printf "  %-8s %7d rows -p%-5d %9.0f rows/s %9.0f q/s %8.3f s %6.2f CPU s %7.1f MiB\n",
        $1, $2, $3, $9, $10, $6, $7, $8 / 1024}' >&2
}

# dnsperf under GNU time: `level` in flight from `clients` sockets on `threads`.
runDnsperf() {
    exec /usr/bin/time -v -o "$work/dnsperf.time" dnsperf -s 127.0.0.1 -p "$port" -d "$work/dnsperf.txt" \
        -l "$DNSPERF_SECONDS" -q "$1" -c "$2" -T "$3" >"$work/dnsperf.out" 2>&1
}

# One dnsperf run at a level: appends a line to the results.
measureDnsperf() {
    local rows=$1 level=$2 repeat=$3
    local clients=$((level < DNSPERF_CLIENTS ? level : DNSPERF_CLIENTS))
    local threads=$((DNSPERF_THREADS < clients ? DNSPERF_THREADS : clients))
    runWaited runDnsperf "$level" "$clients" "$threads" || true
    local qps lost user system
    qps=$(awk '/Queries per second:/ {print $4}' "$work/dnsperf.out")
    lost=$(awk '/Queries lost:/ {print $3}' "$work/dnsperf.out")
    user=$(timeField "$work/dnsperf.time" "User time (seconds)")
    system=$(timeField "$work/dnsperf.time" "System time (seconds)")
    if [ -z "$qps" ]; then
        log "  dnsperf gave no rate:"
        cat "$work/dnsperf.out" >&2
        qps=0
    fi
    printf 'dnsperf\t%d\t%d\t%d\t%d\t%s\t%s\t%s\t%s\n' "$rows" "$level" "$repeat" "${lost:-0}" "$qps" \
        "$(awk -v u="$user" -v s="$system" 'BEGIN {printf "%.2f", u + s}')" "$clients" "$threads" >>"$results"
    log "$(printf '  dnsperf  -q%-5d -c%-3d -T%-2d %9.0f q/s, %s lost' "$level" "$clients" "$threads" "$qps" "${lost:-?}")"
}

log "server on 127.0.0.1:$port: $LISTENERS UDP listeners; dnsdist threads: $dnsdistThreads"
for rows in $ROWS; do
    for level in $LEVELS; do
        for repeat in $(seq 1 "$REPEATS"); do
            log "$rows rows, $level in flight, run $repeat of $REPEATS"
            for entry in "${tools[@]}"; do measureTool "$rows" "$level" "$repeat" "$entry"; done
            measureDnsperf "$rows" "$level" "$repeat"
        done
    done
done

# Medians over the valid runs of each cell; the ratio is the median of the
# ratios of the runs measured side by side.
summary=$(awk -F'\t' "$summaryFunctions"'
    $1 == "tool" {
        key = $2 SUBSEP $3
        if (!(key in seen)) { seen[key] = 1; order[++cells] = key }
        runs[key]++
        if ($5 == 1) {
            valid[key]++
            add("rps", key, $9); add("qps", key, $10); add("elapsed", key, $6); add("cpu", key, $7)
            add("rss", key, $8); add("cpuq", key, $7 / (2 * $2) * 1e6)
            toolQps[key, $4] = $10
        }
    }
    $1 == "base" {
        key = $2 SUBSEP $3
        baseRuns[key]++
        if ($5 == 1) {
            baseValid[key]++
            add("bqps", key, $10); add("bcpuq", key, $7 / (2 * $2) * 1e6); add("brss", key, $8)
            baseQps[key, $4] = $10
            if ((key, $4) in toolQps) add("toolBase", key, toolQps[key, $4] / $10)
        }
    }
    $1 == "dnsperf" {
        key = $2 SUBSEP $3
        add("dqps", key, $6); add("dcpuq", key, $6 > 0 ? $7 / ($6 * dnsperfSeconds) * 1e6 : 0)
        lost[key] += $5
        if ((key, $4) in toolQps && $6 > 0) add("ratio", key, toolQps[key, $4] / $6)
        if ((key, $4) in baseQps && $6 > 0) add("baseRatio", key, baseQps[key, $4] / $6)
    }
    END {
        print "| rows | in flight | tool rows/s | tool q/s | dnsperf q/s | tool / dnsperf | elapsed s | CPU s | CPU µs/q tool | CPU µs/q dnsperf | peak RSS MiB | valid runs | dnsperf lost |"
        print "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
        for (c = 1; c <= cells; c++) {
            key = order[c]; split(key, part, SUBSEP)
            if (valid[key] > 0) {
                printf "| %d | %d | %.0f | %.0f | %.0f | %.3f | %.3f | %.2f | %.1f | %.1f | %.1f | %d/%d | %d |\n",
                    part[1], part[2], median(values["rps", key]), median(values["qps", key]),
                    median(values["dqps", key]), median(values["ratio", key]), median(values["elapsed", key]),
                    median(values["cpu", key]), median(values["cpuq", key]), median(values["dcpuq", key]),
                    median(values["rss", key]) / 1024, valid[key], runs[key], lost[key]
            } else {
                printf "| %d | %d | - | - | %.0f | - | - | - | - | %.1f | - | 0/%d | %d |\n", part[1], part[2],
                    median(values["dqps", key]), median(values["dcpuq", key]), runs[key], lost[key]
            }
        }
        header = 0
        for (c = 1; c <= cells; c++) {
            key = order[c]; split(key, part, SUBSEP)
            if (!(key in baseRuns)) continue
            if (!header++) {
                print ""
                print "Beside the base build (BASE_BUILD_DIR), medians of the ratios of runs side by side:"
                print ""
                print "| rows | in flight | base q/s | tool / base | base / dnsperf | CPU µs/q base | peak RSS MiB base | valid base runs |"
                print "|---:|---:|---:|---:|---:|---:|---:|---:|"
            }
            printf "| %d | %d | %s | %s | %s | %s | %s | %d/%d |\n", part[1], part[2],
                shown(median(values["bqps", key]), "%.0f"), shown(median(values["toolBase", key]), "%.3f"),
                shown(median(values["baseRatio", key]), "%.3f"), shown(median(values["bcpuq", key]), "%.1f"),
                shown(median(values["brss", key]) / 1024, "%.1f"), baseValid[key], baseRuns[key]
        }
        header = 0
        for (c = 1; c <= cells; c++) {
            key = order[c]; split(key, part, SUBSEP)
            if (part[2] != memoryLevel || valid[key] == 0) continue
            if (!header++) {
                print ""
                print "Memory and whole-run time at -p" memoryLevel ":"
                print ""
                print "| rows | peak RSS MiB | KiB per row | elapsed s |"
                print "|---:|---:|---:|---:|"
            }
            rss = median(values["rss", key])
            printf "| %d | %.1f | %.2f | %.3f |\n", part[1], rss / 1024, rss / part[1], median(values["elapsed", key])
        }
    }' dnsperfSeconds="$DNSPERF_SECONDS" memoryLevel=300 "$results")

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cat <<EOF

## UDP benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- server: dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') on 127.0.0.1:$port, $LISTENERS UDP listeners sharing the port ($udpThreads UDP threads), no backend, receive buffer ${receiveBuffer:-?} bytes per listener
- dnsdist threads: $dnsdistThreads
- tool: \`ovelund @127.0.0.1:PORT -pN list.csv\` under GNU time${BASE_BUILD_DIR:+; base: the same with $BASE_BUILD_DIR/ovelund (commit $(git -C "$BASE_BUILD_DIR" rev-parse --short HEAD 2>/dev/null || echo unknown))}, two queries a row; elapsed is the whole run (start-up, list, lookups, report)
- dnsperf: $DNSPERF_SECONDS s a run, -q N, -c min(N, $DNSPERF_CLIENTS), -T min($DNSPERF_THREADS, -c), A and TXT queries alternating
- medians of $REPEATS runs; a tool run is valid when every row of its report is $expectedAs

$summary
EOF
