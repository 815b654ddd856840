#!/usr/bin/env bash
# Profiles one run of the tool over UDP against the bench server: where its
# CPU time goes (perf, or callgrind where perf cannot sample) and which
# system calls it makes (strace). The tool is built with optimisation as in
# the release preset, plus debug information and frame pointers, in
# build/profile; the raw profiles stay in build/profile/out.
#
#   bash bench/profile.sh
#   PROFILERS=callgrind CALLGRIND_ROWS=2000 bash bench/profile.sh
#
# Settings (environment):
#   ROWS            rows of the perf run                   100000
#   LEVEL           lookups in flight (-p)                 300
#   PROFILERS       any of perf, callgrind, strace         "perf strace" (callgrind for perf
#                                                          where perf cannot sample)
#   CALLGRIND_ROWS  rows of the callgrind run (slow)       10000
#   STRACE_ROWS     rows of the strace run (slow)          10000
#   LISTENERS       UDP listeners of the server            8
set -euo pipefail

ROWS=${ROWS:-100000}
LEVEL=${LEVEL:-300}
CALLGRIND_ROWS=${CALLGRIND_ROWS:-10000}
STRACE_ROWS=${STRACE_ROWS:-10000}
LISTENERS=${LISTENERS:-8}

source "$(dirname "$0")/common.sh"

bash "$repo/scripts/install-test-deps.sh"
# The profilers are the benchmark's own needs, not the build's or the tests'.
bash "$repo/scripts/install-packages.sh" linux-perf valgrind strace

if [ -z "${PROFILERS:-}" ]; then
    if perf record -e cpu-clock -o /dev/null -- true >/dev/null 2>&1; then
        PROFILERS="perf strace"
    else
        PROFILERS="callgrind strace"
    fi
fi
# Hardware cycles where the machine counts them (not in every virtual
# machine), the kernel's CPU clock otherwise.
perfEvent=cpu-clock
if perf stat -x, -e instructions -- true 2>&1 >/dev/null | grep -q '^[0-9]'; then perfEvent=cycles; fi

build="$repo/build/profile"
buildTargets "$build" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=-g -fno-omit-frame-pointer"
tool="$build/ovelund"
out="$build/out"
mkdir -p "$out"
makeWorkDirectory
startServer "$build/bench/ovelund_bench_server" "$LISTENERS"
log "server on 127.0.0.1:$port, $LISTENERS UDP listeners; profiles in $out"

# Runs the tool over a fresh list of `rows` rows behind the profiler's
# command words: profiledRun <rows> <timeout seconds> <command words...>.
profiledRun() {
    local rows=$1 timeout=$2
    shift 2
    local dir="$work/rows-$rows"
    [ -e "$dir/list.csv" ] || writeList "$rows" "$dir"
    rm -f "$dir"/output_*.csv
    runWaited runIn "$dir" "$@" "$tool" "@127.0.0.1:$port" "-p$LEVEL" "-t$timeout" list.csv
    if ! reportComplete "$dir" "$rows"; then
        log "the profiled run lost rows: its profile is not a clean one (see $out/tool.log)"
    fi
    rm -f "$dir"/output_*.csv
}

# The first `count` lines of standard input, all of it read (a reader that
# stopped early would end the writer with SIGPIPE).
firstLines() { awk -v count="$1" 'NR <= count'; }

# perf's table without its comments and blank lines.
perfTable() { perf report -i "$out/perf.data" --stdio -g none "$@" 2>/dev/null | grep -v -e '^#' -e '^$' || true; }

runIn() {
    cd "$1"
    shift
    exec "$@" 2>"$out/tool.log"
}

for profiler in $PROFILERS; do
    case $profiler in
    perf)
        log "perf ($perfEvent): $ROWS rows, -p$LEVEL"
        profiledRun "$ROWS" 3 perf record -e "$perfEvent" -F 1999 -g -o "$out/perf.data" --
        echo
        echo "## perf, $ROWS rows at -p$LEVEL, event $perfEvent"
        echo
        echo "### By object"
        perfTable --no-children --sort dso --percent-limit 0.5
        echo
        echo "### By function, own time"
        perfTable --no-children --sort dso,sym --percent-limit 0.5 | firstLines 30
        echo
        echo "### By function, with what it calls (system calls included)"
        perfTable --children --sort sym --percent-limit 2 | firstLines 60
        ;;
    callgrind)
        log "callgrind: $CALLGRIND_ROWS rows, -p$LEVEL"
        # One thread at a time under valgrind: answers wait for their thread.
        profiledRun "$CALLGRIND_ROWS" 60 valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
            --separate-threads=no
        echo
        echo "## callgrind, $CALLGRIND_ROWS rows at -p$LEVEL (instructions)"
        echo
        echo "### Own instructions"
        callgrind_annotate --inclusive=no "$out/callgrind.out" 2>/dev/null | grep '^ *[0-9,]\+ (' | firstLines 30
        echo
        echo "### With what it calls, the tool's own functions"
        callgrind_annotate --inclusive=yes "$out/callgrind.out" 2>/dev/null | grep -e 'ovelund::' -e 'PROGRAM TOTALS' |
            firstLines 40
        ;;
    strace)
        log "strace: $STRACE_ROWS rows, -p$LEVEL"
        profiledRun "$STRACE_ROWS" 60 strace -f -c -o "$out/strace.txt"
        echo
        echo "## System calls, $STRACE_ROWS rows at -p$LEVEL ($((2 * STRACE_ROWS)) queries)"
        echo
        cat "$out/strace.txt"
        ;;
    *)
        log "unknown profiler: $profiler"
        exit 2
        ;;
    esac
done
