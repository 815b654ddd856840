#!/usr/bin/env bash
# Runs one list over several machines with GNU parallel: cuts it into shards
# by records (ovelund-report split), runs the tool with the same arguments on
# each shard, each in a directory of its own, brings the reports back and
# merges them into one report that reads like one run's.
#
#   scripts/run-shards.sh [OPTIONS] LIST [TOOL-ARGUMENT...]
#
# Options:
#   --sshloginfile FILE  the hosts, in GNU parallel's --sshloginfile format;
#                        without it the shards run on this machine
#   -j N                 shards at once on each host (default 1; on this
#                        machine alone, the number of shards)
#   -n N                 shards (default: hosts times -j)
#   --binary FILE        the tool sent to the hosts with each shard (default:
#                        build/release/ovelund); it must be a build for the
#                        hosts' distribution
#   --remote-binary PATH the tool where the hosts already have it (an absolute
#                        path, or a name on their PATH); nothing sent
#   -o FILE              the merged report, a file that does not exist yet in
#                        a folder that exists (default: output_<date>_<time>.csv
#                        here, as the tool names it); a file is never replaced
#   --keep               keep the work directory (shards, reports, logs)
#
# Every argument is checked before anything runs. A merged report that
# cannot be written all the same (the disk full, its name taken meanwhile)
# leaves the shards' reports in the work directory, which the error names.
# The tool's log of each shard goes to a file next to its report; on a
# terminal GNU parallel shows a progress bar. An interrupt still gives the
# merged report, the rows not looked up UNCHECKED, as the tool does. ssh
# options (keys, ports, known hosts) come from ~/.ssh/config, or from the
# PARALLEL_SSH variable, e.g. PARALLEL_SSH="ssh -F my_ssh_config". The hosts
# need ssh, a POSIX shell, rsync (for the transfers) and the shared libraries
# the tool links (README, "Big lists"), nothing of the build.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
usage() { sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2; }
die() {
  echo "run-shards: $*" >&2
  exit 1
}

sshloginfile=
jobs=
shards=
binary=
remote_binary=
output=
keep=
while [ $# -gt 0 ]; do
  case $1 in
    --sshloginfile) sshloginfile=$(realpath "${2:?}"); shift 2 ;;
    -j) jobs=${2:?}; shift 2 ;;
    -n) shards=${2:?}; shift 2 ;;
    --binary) binary=$(realpath "${2:?}"); shift 2 ;;
    --remote-binary) remote_binary=${2:?}; shift 2 ;;
    -o) output=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) usage; die "unknown option '$1'" ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { usage; die "no list given"; }
list=$(realpath "$1")
shift
tool_arguments=("$@")

# A count of 1 or more, in decimal digits.
at_least_one() { [[ $1 =~ ^[0-9]+$ ]] && [ $((10#$1)) -ge 1 ]; }
[ -z "$jobs" ] || at_least_one "$jobs" || die "-j takes a number of shards at once of at least 1, not '$jobs'"
[ -z "$shards" ] || at_least_one "$shards" || die "-n takes a number of shards of at least 1, not '$shards'"
[ -z "$jobs" ] || jobs=$((10#$jobs))
[ -z "$shards" ] || shards=$((10#$shards))

command -v parallel >/dev/null || die "GNU parallel is missing: apt-get install parallel"
report_tool=${OVELUND_REPORT:-$here/build/release/ovelund-report}
[ -x "$report_tool" ] || die "no $report_tool: build the release preset, or set OVELUND_REPORT"

# GNU parallel's sshlogin file: one host a line; blank lines and # comments aside.
hosts=0
if [ -n "$sshloginfile" ]; then
  hosts=$(grep -cvE '^[[:space:]]*(#|$)' "$sshloginfile" || true)
  [ "$hosts" -gt 0 ] || die "no hosts in $sshloginfile"
fi
if [ -z "$shards" ]; then
  shards=$(( (hosts > 0 ? hosts : 1) * ${jobs:-1} ))
fi
[ -n "$jobs" ] || jobs=$([ "$hosts" -gt 0 ] && echo 1 || echo "$shards")

if [ -z "$remote_binary" ]; then
  binary=${binary:-$here/build/release/ovelund}
  [ -x "$binary" ] || die "no $binary: build the release preset, or give --binary or --remote-binary"
fi

stamp=$(date +%Y-%m-%d_%H-%M-%S)
if [ -z "$output" ]; then
  output=output_$stamp.csv
  attempt=1
  while [ -e "$output" ]; do
    attempt=$((attempt + 1))
    output=output_$stamp-$attempt.csv
  done
fi
output=$(realpath -m "$output")
# The folder must take the report at the end: a file made and removed there
# tells, for root too, whose permissions no mode refuses.
output_folder=$(dirname "$output")
[ ! -e "$output" ] && [ ! -L "$output" ] || die "$output exists; the merged report never replaces a file"
[ -d "$output_folder" ] || die "no folder $output_folder for the merged report $output"
probe=$(mktemp "$output_folder/.run-shards-check-XXXXXX" 2>/dev/null) ||
  die "can't create a file in $output_folder, where the merged report $output goes"
rm -f -- "$probe"

work=$(mktemp -d "${TMPDIR:-/tmp}/ovelund-shards-XXXXXX")
cleanup() { [ -n "$keep" ] || rm -rf "$work"; }
trap cleanup EXIT

cd "$work"
mapfile -t shard_lists < <("$report_tool" split "$shards" "$list" shards)
[ ${#shard_lists[@]} -eq "$shards" ] || die "the list could not be split"

# The text as one word for a POSIX shell, here or on a host.
shell_word() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# Jobs run in the work directory here, and in a directory of their own that
# GNU parallel makes for each job on a host (--wd ...). The tool writes its
# report into its current directory, so it runs in a fresh run-<job>
# directory, and the report is moved next to the shard's list.
parallel_options=(-j "$jobs" --joblog "$work/joblog")
if [ -n "$remote_binary" ]; then
  tool=$(shell_word "$remote_binary")
else
  mkdir "$work/bin"
  cp "$binary" "$work/bin/ovelund"
  tool=../bin/ovelund
  [ -z "$sshloginfile" ] || parallel_options+=(--transferfile bin/ovelund)
fi
if [ -n "$sshloginfile" ]; then
  parallel_options+=(--sshloginfile "$sshloginfile" --wd ... --transferfile {}
    --return {.}.report.csv --return {.}.log --cleanup)
fi
[ ! -t 2 ] || parallel_options+=(--bar)

arguments=
for argument in "${tool_arguments[@]}"; do arguments+=" $(shell_word "$argument")"; done
# An interrupt (Ctrl+C) reaches the jobs from GNU parallel as SIGINT, and
# it waits for them: each tool finishes the rows under way and writes its
# report with the rest UNCHECKED, and the job's shell lives on to move it.
parallel_options+=(--termseq INT,60000,TERM,2000,KILL,25)
job="trap : INT TERM HUP; mkdir run-{#} && cd run-{#} && { $tool$arguments ../{} 2>../{.}.log; status=\$?; }"
job+="; [ \$status -ne 0 ] || mv output_*.csv ../{.}.report.csv; cd .. && rmdir run-{#}; exit \$status"

interrupted=
trap 'interrupted=1' INT TERM HUP
failed=0
parallel "${parallel_options[@]}" "$job" ::: "${shard_lists[@]}" || failed=$?
if [ -n "$interrupted" ]; then
  # As the tool does: the report still comes, with what was not looked up
  # UNCHECKED, for `ovelund-report retry` to pick up.
  unchecked=0
  for shard in "${shard_lists[@]}"; do
    report=${shard%.csv}.report.csv
    [ ! -e "$report" ] || continue
    "$report_tool" unchecked "$shard" >"$report"
    unchecked=$((unchecked + 1))
  done
  echo "run-shards: interrupted; $unchecked of $shards shards did not come back, their rows are UNCHECKED" >&2
elif [ "$failed" -ne 0 ]; then
  keep=1
  for shard in "${shard_lists[@]}"; do
    [ ! -e "${shard%.csv}.report.csv" ] || continue
    echo "$shard:" >&2
    tail -n 3 "${shard%.csv}.log" >&2 2>/dev/null || true
  done
  die "GNU parallel ended with status $failed (the number of failed shards, up to 100); shards, reports and logs are in $work"
fi

reports=()
for shard in "${shard_lists[@]}"; do
  [ -e "${shard%.csv}.report.csv" ] || { keep=1; die "no report came back for $shard; the others are in $work"; }
  reports+=("${shard%.csv}.report.csv")
done
# Gives the written file the report's name, never taking the name from a
# file that came there meanwhile: a hard link, or where the file system has
# none, a rename that replaces nothing (mv -n leaves the file where it was).
name_merged() {
  if ln -T -- "$1" "$output" 2>/dev/null; then
    rm -f -- "$1"
    return 0
  fi
  if [ -e "$output" ] || [ -L "$output" ]; then
    echo "run-shards: $output was made meanwhile; the merged report never replaces a file" >&2
    return 1
  fi
  mv -n -T -- "$1" "$output" && [ ! -e "$1" ]
}

# Written under a name of its own beside the report, then named: the report
# appears whole or not at all.
write_merged() {
  local merged
  merged=$(mktemp "$output_folder/.$(basename "$output").XXXXXX") || return 1
  "$report_tool" merge "${reports[@]}" >"$merged" && name_merged "$merged" && return 0
  rm -f -- "$merged"
  return 1
}
if ! write_merged; then
  keep=1
  die "the merged report $output could not be written; the shards' reports are in $work"
fi
echo "Report: $output" >&2
