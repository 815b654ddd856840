#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang++-16 with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a while,
# starting from its corpus in fuzz/corpus/<target>/. Prints one markdown
# table at the end: executions, executions per second, new corpus entries
# and findings (crash, leak, timeout and out-of-memory files) per target.
#
#   bash bench/fuzz.sh                        # every target, 60 s each
#   FUZZ_SECONDS=600 bash bench/fuzz.sh url   # one target, 10 minutes
#   FUZZ_RUNS=10000000 bash bench/fuzz.sh     # 10 million executions each
#
# Settings (environment):
#   FUZZ_SECONDS     time of each target's run                  60
#   FUZZ_RUNS        executions of each target's run, if set    (no limit)
#                    (a run stops at whichever limit comes first)
#   FUZZ_PARALLEL    targets run at once, at most 4             4
#   FUZZ_KEEP_GOING  1: go on past a finding (libFuzzer's fork mode, one
#                    worker a target), to collect more than one 0
#   FUZZ_MERGE       1: at the end, minimise what each target's runs found,
#                    with its corpus in the tree, back into fuzz/corpus/
#                    (libFuzzer's -set_cover_merge=1, edges only)         0
#   FUZZ_WORK        where the grown corpora, findings and logs stay
#                                                   build/fuzz-runs
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_RUNS=${FUZZ_RUNS:-}
FUZZ_PARALLEL=${FUZZ_PARALLEL:-4}
FUZZ_KEEP_GOING=${FUZZ_KEEP_GOING:-0}
FUZZ_MERGE=${FUZZ_MERGE:-0}
FUZZ_WORK=${FUZZ_WORK:-$repo/build/fuzz-runs}
# The machine is shared: never more than 4 fuzzing processes at a time.
if [ "$FUZZ_PARALLEL" -gt 4 ]; then FUZZ_PARALLEL=4; fi
if [ "$FUZZ_PARALLEL" -lt 1 ]; then FUZZ_PARALLEL=1; fi

log() { printf '%s\n' "$*" >&2; }

# The fuzz preset's compiler, its sanitizer and fuzzer runtimes, and a
# symbolizer for the stack traces of findings; the rest of the build's needs
# come from install-deps.sh.
bash scripts/install-deps.sh >&2
bash scripts/install-packages.sh clang-16 libclang-rt-16-dev llvm-16 >&2

cmake --preset fuzz >&2
cmake --build --preset fuzz -j 4 >&2

binDir=$repo/build/fuzz/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for binary in "$binDir"/*_fuzzer; do
        name=$(basename "$binary")
        targets+=("${name%_fuzzer}")
    done
fi
for target in "${targets[@]}"; do
    [ -x "$binDir/${target}_fuzzer" ] || { log "no fuzz target named $target"; exit 2; }
done

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

countFiles() { find "$1" -maxdepth 1 -type f 2>/dev/null | wc -l; }

# One target's run; leaves "executions exec/s new findings" in its result file.
runTarget() {
    local target=$1
    local dir=$FUZZ_WORK/$target
    mkdir -p "$dir/corpus" "$dir/findings"
    local stamp=$dir/started
    touch "$stamp"
    local before
    before=$(countFiles "$dir/corpus")

    local options=(-print_final_stats=1 -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048
                   -artifact_prefix="$dir/findings/")
    [ -n "$FUZZ_RUNS" ] && options+=(-runs="$FUZZ_RUNS")
    [ "$FUZZ_KEEP_GOING" = 1 ] && options+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

    # New entries go to the first folder, so the corpus in the tree stays as it is.
    local corpora=("$dir/corpus")
    [ -d "$repo/fuzz/corpus/$target" ] && corpora+=("$repo/fuzz/corpus/$target")

    local started=$SECONDS
    "$binDir/${target}_fuzzer" "${options[@]}" "${corpora[@]}" >"$dir/log" 2>&1 || true
    local elapsed=$((SECONDS - started))

    local executions rate
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
    if [ -z "$executions" ]; then
        # Fork mode prints no final stats: its last status line counts them all.
        executions=$(sed -n 's/^#\([0-9][0-9]*\):* .*/\1/p' "$dir/log" | tail -n 1)
        executions=${executions:-0}
        rate=$((executions / (elapsed > 0 ? elapsed : 1)))
    fi
    local added findings
    added=$(($(countFiles "$dir/corpus") - before))
    findings=$(find "$dir/findings" -maxdepth 1 -type f -newer "$stamp" \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    echo "$executions ${rate:-0} $added $findings" >"$dir/result"
    log "$target: $executions executions, $findings findings"
}

# Each run gets a process group of its own, so that stopping it on Ctrl+C
# stops its fuzzer (and, in fork mode, the fuzzer's workers) too.
set -m
pids=()
stopRuns() {
    local pid
    for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}
trap 'stopRuns; exit 130' INT
trap 'stopRuns; exit 143' TERM

log "fuzzing ${#targets[@]} targets, ${FUZZ_SECONDS} s${FUZZ_RUNS:+ or $FUZZ_RUNS executions} each, $FUZZ_PARALLEL at a time"
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_PARALLEL" ]; do wait -n || true; done
    rm -f "$FUZZ_WORK/$target/result"
    runTarget "$target" &
    pids+=($!)
done
wait

if [ "$FUZZ_MERGE" = 1 ]; then
    for target in "${targets[@]}"; do
        corpus=$repo/fuzz/corpus/$target
        mkdir -p "$corpus"
        merged=$(mktemp -d)
        # The smallest set of inputs that a greedy set cover finds for the
        # edges covered (hit counts left out), which keeps the corpus small.
        if "$binDir/${target}_fuzzer" -set_cover_merge=1 -use_counters=0 -use_value_profile=0 \
            "$merged" "$corpus" "$FUZZ_WORK/$target/corpus" >"$FUZZ_WORK/$target/merge.log" 2>&1 &&
            [ "$(countFiles "$merged")" -gt 0 ]; then
            # Inputs named for the fault they showed stay, without the copy
            # that libFuzzer names by its hash; the other hash-named ones are
            # replaced.
            find "$corpus" -maxdepth 1 -type f -regextype posix-extended -regex '.*/[0-9a-f]{40}' -delete
            cp "$merged"/* "$corpus/"
            for named in "$corpus"/*; do
                [[ $(basename "$named") =~ ^[0-9a-f]{40}$ ]] && continue
                rm -f "$corpus/$(sha1sum <"$named" | cut -d' ' -f1)"
            done
            log "$target: corpus merged into $(countFiles "$corpus") files"
        else
            log "$target: merge failed (see $FUZZ_WORK/$target/merge.log), corpus kept"
        fi
        rm -rf "$merged"
    done
fi

echo "| target | executions | executions/s | new corpus entries | findings |"
echo "|---|---:|---:|---:|---:|"
for target in "${targets[@]}"; do
    executions=- rate=- added=- findings=-
    [ -f "$FUZZ_WORK/$target/result" ] && read -r executions rate added findings <"$FUZZ_WORK/$target/result"
    echo "| $target | $executions | $rate | $added | $findings |"
done
log "logs and findings: $FUZZ_WORK/<target>/"
