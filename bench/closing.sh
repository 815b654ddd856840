#!/usr/bin/env bash
# Servers that end connections the ways busy servers do, the tool of this
# tree beside another build (the landed one), the two alternated run by run
# against a server started afresh for each run (ovelund_closing_bench_server):
#
#   slow     answers one query per connection, a byte every 10 ms, then
#            closes it; ROWS_SLOW bench rows
#   waiting  closes a connection quiet for 200 ms while more than 4 are open;
#            ROWS_WAITING bench rows with LATE rows among them whose names
#            take 1 s to work out
#   unbound  unbound with its default limits (tests/support/unbound_server.h),
#            the same list as for waiting
#
# For each server, transport and level: rows right, elapsed seconds and
# connections the server accepted, medians over the runs, and the ERROR rows
# of each run.
#
#   BASE_BUILD_DIR=/path/to/main/build/release bash bench/closing.sh
#   SERVERS=unbound TRANSPORTS=https LEVELS=100 REPEATS=10 BASE_BUILD_DIR=... bash bench/closing.sh
#
# Settings (environment):
#   SERVERS         any of slow waiting unbound       "slow waiting unbound"
#   TRANSPORTS      any of tcp tls https               "tcp tls https"
#   LEVELS          queries in flight (-p)             "4 100"
#   TIMEOUT         the time limit of a query (-t)     2
#   REPEATS         runs of each build                 5
#   ROWS_SLOW       rows against slow                  6
#   ROWS_WAITING    fast rows against waiting, unbound 540
#   LATE            slow rows among them               36
#   BUILD_DIR       this tree's release build          build/release
#   BASE_BUILD_DIR  the build beside it; none: this one alone
set -euo pipefail

SERVERS=${SERVERS:-"slow waiting unbound"}
TRANSPORTS=${TRANSPORTS:-"tcp tls https"}
LEVELS=${LEVELS:-"4 100"}
TIMEOUT=${TIMEOUT:-2}
REPEATS=${REPEATS:-5}
ROWS_SLOW=${ROWS_SLOW:-6}
ROWS_WAITING=${ROWS_WAITING:-540}
LATE=${LATE:-36}
BUILD_DIR=${BUILD_DIR:-build/release}
BASE_BUILD_DIR=${BASE_BUILD_DIR:-}

source "$(dirname "$0")/common.sh"

for number in $LEVELS $TIMEOUT $REPEATS $ROWS_SLOW $ROWS_WAITING $LATE; do
    [[ $number =~ ^[0-9]+$ ]] || { log "not a number: '$number'"; exit 2; }
done
for server in $SERVERS; do
    [[ $server =~ ^(slow|waiting|unbound)$ ]] || { log "SERVERS: not one of slow waiting unbound: '$server'"; exit 2; }
done
for transport in $TRANSPORTS; do
    [[ $transport =~ ^(tcp|tls|https)$ ]] || { log "TRANSPORTS: not one of tcp tls https: '$transport'"; exit 2; }
done
[[ $BUILD_DIR = /* ]] || BUILD_DIR="$repo/$BUILD_DIR"

bash "$repo/scripts/install-deps.sh"
if [ "$BUILD_DIR" = "$repo/build/release" ]; then
    cmake -S "$repo" --preset release >/dev/null
fi
cmake --build "$BUILD_DIR" --target ovelund ovelund_closing_bench_server >/dev/null
readonly closingServer="$BUILD_DIR/bench/ovelund_closing_bench_server"
builds=("new=$BUILD_DIR/ovelund")
[ -z "$BASE_BUILD_DIR" ] || builds=("base=$BASE_BUILD_DIR/ovelund" "${builds[@]}")

makeWorkDirectory

# The list: `rows` bench names, and `late` names below the late zone spread
# evenly among them, none first.
writeClosingList() {
    local rows=$1 late=$2 file=$3
    awk -v rows="$rows" -v late="$late" -v zone="$benchZone" 'BEGIN {
        every = late > 0 ? int(rows / late) : 0
        for (n = 0; n < rows; n++) {
            print "row" n "." zone
            if (every > 0 && (n + 1) % every == 0 && (n + 1) / every <= late) print "row" n ".late." zone
        }
    }' >"$file"
}

# One run: starts the server, runs the tool, stops the server; prints
# "<rows right> <error rows> <seconds> <connections>" ("-" for what the
# server does not count).
oneRun() {
    local binary=$1 server=$2 transport=$3 level=$4 list=$5
    local directory="$work/run"
    rm -rf "$directory" && mkdir -p "$directory" && cp "$list" "$directory/list.csv"
    # Gone first: the last run's would be read before this server's start.
    rm -f "$work/server.out"
    "$closingServer" "$server" "$transport" >"$work/server.out" 2>"$work/server.log" &
    serverPid=$!
    until grep -q '^ca ' "$work/server.out" 2>/dev/null; do
        if ! running "$serverPid"; then
            log "the closing server did not start:"
            cat "$work/server.log" >&2
            exit 1
        fi
        sleep 0.05
    done
    local resolver ca
    resolver=$(awk '$1 == "resolver" {print $2}' "$work/server.out")
    ca=$(awk '$1 == "ca" {print $2}' "$work/server.out")
    local start end status=0
    start=$(nanoseconds)
    (cd "$directory" && SSL_CERT_FILE=$ca runWaited "$binary" "@$resolver" "-t$TIMEOUT" "-p$level" list.csv \
        >/dev/null 2>"$work/tool.log") || status=$?
    end=$(nanoseconds)
    kill -TERM "$serverPid" 2>/dev/null || true
    wait "$serverPid" 2>/dev/null || true
    serverPid=""
    [ "$status" -eq 0 ] || log "  the tool ended with status $status"
    local report right=0 errors=0
    report=$(ls "$directory"/output_*.csv 2>/dev/null | head -n 1 || true)
    if [ -n "$report" ]; then
        right=$(grep -c "^$expectedAs;" "$report" || true)
        errors=$(grep -c '^ERROR;' "$report" || true)
    fi
    if [ "$errors" -gt 0 ]; then
        log "  the first causes:"
        grep -e "^Can't" "$work/tool.log" | head -n 3 >&2 || true
    fi
    local connections
    connections=$(awk '$1 == "connections" {print $2}' "$work/server.out")
    printf '%s %s %s %s\n' "$right" "$errors" "$(awk -v n=$((end - start)) 'BEGIN {printf "%.2f", n / 1e9}')" \
        "${connections:--}"
}

results="$work/results"
: >"$results"
for server in $SERVERS; do
    list="$work/list-$server.csv"
    if [ "$server" = slow ]; then
        writeClosingList "$ROWS_SLOW" 0 "$list"
    else
        writeClosingList "$ROWS_WAITING" "$LATE" "$list"
    fi
    rows=$(wc -l <"$list")
    for transport in $TRANSPORTS; do
        for level in $LEVELS; do
            log "$server over $transport, $rows rows, -p$level -t$TIMEOUT"
            for ((run = 1; run <= REPEATS; run++)); do
                for build in "${builds[@]}"; do
                    name=${build%%=*}
                    outcome=$(oneRun "${build#*=}" "$server" "$transport" "$level" "$list")
                    log "  $name run $run: $outcome"
                    echo "$server $transport $level $rows $name $outcome" >>"$results"
                done
            done
        done
    done
done

echo "server transport -p rows build: rows right (median), ERROR rows of each run, seconds (median), connections (median)"
awk "$summaryFunctions"'
    {
        key = $1 " " $2 " -p" $3 " " $4 " " $5
        if (!(key in seen)) { seen[key] = 1; order[++count] = key }
        add("right", key, $6); add("seconds", key, $8); if ($9 != "-") add("connections", key, $9)
        errors[key] = errors[key] (errors[key] == "" ? "" : ",") $7
    }
    END {
        for (i = 1; i <= count; i++) {
            key = order[i]
            printf "%s: %s right, errors %s, %s s, %s connections\n", key, median(values["right", key]),
                errors[key], shown(median(values["seconds", key]), "%.2f"),
                shown(median(values["connections", key]), "%d")
        }
    }' "$results"
