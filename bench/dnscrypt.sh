#!/usr/bin/env bash
# Measures the tool over DNSCrypt side by side with the tool over UDP against
# the same server: what the encryption of every query and reply costs. Two
# servers, each its own table: the bench server (bench_server.cpp with
# --dnscrypt: dnsdist, whose DNSCrypt costs it far more CPU than plain UDP),
# and our own (dnscrypt_bench_server.cpp), which answers both through the
# same code and keeps each client's shared key, so that the ratio between
# the two shows what DNSCrypt costs the client. Prints one markdown summary
# at the end.
#
#   bash bench/dnscrypt.sh                        # the full run, both servers
#   ROWS=10000 REPEATS=1 bash bench/dnscrypt.sh   # a quick one
#   SERVER=own bash bench/dnscrypt.sh             # our own server only
#
# Settings (environment):
#   SERVER      dnsdist, own, or both (one after
#               the other)                        both
#   ROWS        rows of the list                  100000
#   LEVEL       lookups in flight (-p)            300
#   REPEATS     runs of each measurement          3
#   TIMEOUT     the tool's -t in seconds          the tool's default
#   LISTENERS   UDP listeners of dnsdist          8
#   DNSCRYPT_LISTENERS
#               DNSCrypt listeners of dnsdist     8 (one thread each: the
#                                                 server opens and seals every
#                                                 query, and one thread is the
#                                                 bound long before the tool)
#   OWN_THREADS threads of our own server, each
#               with a UDP and a DNSCrypt socket  8
set -euo pipefail

SERVER=${SERVER:-both}
ROWS=${ROWS:-100000}
LEVEL=${LEVEL:-300}
REPEATS=${REPEATS:-3}
TIMEOUT=${TIMEOUT:-}
LISTENERS=${LISTENERS:-8}
DNSCRYPT_LISTENERS=${DNSCRYPT_LISTENERS:-8}
OWN_THREADS=${OWN_THREADS:-8}

source "$(dirname "$0")/common.sh"

for number in $ROWS $LEVEL $REPEATS $LISTENERS $DNSCRYPT_LISTENERS $OWN_THREADS $TIMEOUT; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || { log "not a positive number: '$number'"; exit 2; }
done
case $SERVER in
    dnsdist | own) servers=("$SERVER") ;;
    both) servers=(dnsdist own) ;;
    *) log "SERVER is dnsdist, own or both, not '$SERVER'"; exit 2 ;;
esac

bash "$repo/scripts/install-test-deps.sh"
buildTargets "$repo/build/release" --preset release
cmake --build "$repo/build/release" --target ovelund_dnscrypt_bench_server >/dev/null
tool="$repo/build/release/ovelund"
makeWorkDirectory
dir="$work/rows-$ROWS"
writeList "$ROWS" "$dir"

results="$work/results.tsv"
: >"$results"
# The process whose CPU counts as the server's: dnsdist, or our own server.
measuredPid=""

stopServer() {
    stopJob "$serverPid" 10
    serverPid=""
    rm -f "$work/port"
}

# CPU seconds the measured server process has used so far.
measuredCpu() { dnsdistPid=$measuredPid serverCpu; }

# The tool over the list under GNU time.
runTool() {
    local arguments=("$1" "-p$LEVEL")
    [ -z "$TIMEOUT" ] || arguments+=("-t$TIMEOUT")
    cd "$dir" && exec /usr/bin/time -v -o "$work/tool.time" "$tool" "${arguments[@]}" list.csv 2>"$work/tool.log"
}

# One run of the tool, appended to the results: <server> <transport>
# <repeat> <valid> <seconds> <CPU s> <peak RSS KiB> <server CPU s>.
measureTool() {
    local server=$1 transport=$2 resolver=$3 repeat=$4
    rm -f "$dir"/output_*.csv
    local start end status=0 valid=1 serverBefore serverAfter
    serverBefore=$(measuredCpu)
    start=$(nanoseconds)
    runWaited runTool "$resolver" || status=$?
    end=$(nanoseconds)
    serverAfter=$(measuredCpu)
    toolRunValid "$status" "$dir" "$ROWS" || valid=0
    rm -f "$dir"/output_*.csv
    printf '%s\t%s\t%d\t%d\t%s\t%s\t%d\t%s\n' "$server" "$transport" "$repeat" "$valid" \
        "$(awk -v ns=$((end - start)) 'BEGIN {printf "%.6f", ns / 1e9}')" "$(cpuSeconds "$work/tool.time")" \
        "$(timeField "$work/tool.time" "Maximum resident set size (kbytes)")" \
        "$(awk -v before="$serverBefore" -v after="$serverAfter" 'BEGIN {printf "%.3f", after - before}')" >>"$results"
    tail -n 1 "$results" | awk -F'\t' -v rows="$ROWS" '{printf "  %-9s %9.0f q/s %7.3f s %6.2f CPU s, server %6.2f CPU s%s\n",
        $2, 2 * rows / $5, $5, $6, $8, $4 ? "" : "  INVALID"}' >&2
}

# REPEATS times the tool over UDP, then over DNSCrypt, against the server
# that runs now.
measureServer() {
    local server=$1 stamp
    stamp=$(announced dnscrypt-stamp)
    for repeat in $(seq 1 "$REPEATS"); do
        log "$server: $ROWS rows, $LEVEL in flight, run $repeat of $REPEATS"
        measureTool "$server" udp "@127.0.0.1:$port" "$repeat"
        measureTool "$server" dnscrypt "@$stamp" "$repeat"
    done
}

# The table of one server's runs. Medians over the valid runs; the ratio is
# the median of the ratios of the runs of one repeat, made next to each
# other, when both were valid.
summary() {
    awk -F'\t' -v server="$1" -v rows="$ROWS" -v repeats="$REPEATS" "$summaryFunctions"'
        $1 != server { next }
        {
            runs[$2]++
            if ($4 != 1) next
            valid[$2]++
            rate[$2, $3] = 2 * rows / $5
            add("rate", $2, 2 * rows / $5); add("cpu", $2, $6 / (2 * rows) * 1e6); add("rss", $2, $7)
            add("server", $2, $8 / (2 * rows) * 1e6)
        }
        END {
            for (r = 1; r <= repeats; r++) if (("dnscrypt", r) in rate && ("udp", r) in rate)
                add("ratio", "dnscrypt", rate["dnscrypt", r] / rate["udp", r])
            print "| transport | q/s | CPU µs/q | server CPU µs/q | peak RSS MiB | valid runs | / UDP |"
            print "|---|---:|---:|---:|---:|---:|---:|"
            split("udp dnscrypt", transports, " ")
            for (t = 1; t <= 2; t++) {
                kind = transports[t]
                printf "| %s | %s | %s | %s | %s | %d/%d | %s |\n", kind, shown(median(values["rate", kind]), "%.0f"),
                    shown(median(values["cpu", kind]), "%.1f"), shown(median(values["server", kind]), "%.1f"),
                    shown(median(values["rss", kind]) / 1024, "%.1f"), valid[kind], runs[kind],
                    t == 1 ? "1" : shown(median(values["ratio", kind]), "%.3f")
            }
        }' "$results"
}

tables=""
for server in "${servers[@]}"; do
    if [ "$server" = dnsdist ]; then
        startServer "$repo/build/release/bench/ovelund_bench_server" --dnscrypt="$DNSCRYPT_LISTENERS" "$LISTENERS"
        measuredPid=$dnsdistPid
        log "dnsdist: UDP 127.0.0.1:$port ($LISTENERS listeners), DNSCrypt :$(announced dnscrypt) ($DNSCRYPT_LISTENERS listeners); dnsdist threads: $dnsdistThreads"
        measureServer dnsdist
        tables+="
### Against dnsdist (the bench server)

- dnsdist $(dnsdist --version 2>/dev/null | head -n 1 | awk '{print $2}') on 127.0.0.1: UDP :$port ($LISTENERS listeners), DNSCrypt :$(announced dnscrypt) ($DNSCRYPT_LISTENERS listeners; UDP, and TCP for truncated replies), no backend
- dnsdist threads: $dnsdistThreads; server CPU is dnsdist's

$(summary dnsdist)
"
    else
        startServer "$repo/build/release/bench/ovelund_dnscrypt_bench_server" "$OWN_THREADS"
        measuredPid=$serverPid
        log "own server: UDP 127.0.0.1:$port, DNSCrypt :$(announced dnscrypt); $OWN_THREADS threads"
        measureServer own
        tables+="
### Against our own server

- ovelund_dnscrypt_bench_server on 127.0.0.1: UDP :$port and DNSCrypt :$(announced dnscrypt) (UDP only), $OWN_THREADS threads with a socket on each port, both answered by the same code; each thread keeps the key it shares with each client
- server CPU is the whole process's

$(summary own)
"
    fi
    stopServer
done

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
cat <<EOF

## DNSCrypt benchmark

- commit $commit, $(nproc) cores, load average at the end $(cut -d' ' -f1-3 /proc/loadavg)
- tool: \`ovelund @<resolver> -p$LEVEL list.csv\` over $ROWS rows under GNU time, two queries a row, over UDP (\`@127.0.0.1:PORT\`) and over the server's DNSCrypt stamp (\`@sdns://...\`); q/s over the whole run
- medians of $REPEATS runs; a run is valid when every row of its report is $expectedAs; the ratio DNSCrypt / UDP is the median of the ratios of runs made next to each other; the CPU per query of the tool and of the server is over the whole run
$tables
EOF
