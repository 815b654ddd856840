# Shared by the benchmark scripts (sourced): the bench server, the lists,
# the jobs they run and the clean-up on every way out, Ctrl+C included.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The names the bench server answers: <n>.bench.ovelund.test is 192.0.2.100,
# whose TXT name under the IPv4 ASN zone answers "64600 | ...".
readonly benchZone="bench.ovelund.test"
readonly asnName="100.2.0.192.origin.asn.cymru.com"
readonly expectedAs="AS64600"

work=""
serverPid=""
runningPid=""
# A job that runs beside the measured one (a sampler), stopped with it.
sidePid=""
port=""
dnsdistPid=""
dnsdistThreads=""

log() { printf '%s\n' "$*" >&2; }

# Whether a child of this script still runs (an unreaped child that has ended
# is still there, as a zombie).
running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

# Ends a job this script started, with everything in its process group (GNU
# time and its child, the server and dnsdist); SIGKILL for what is still
# there after `grace` seconds.
stopJob() {
    local pid=$1 grace=$2
    [ -n "$pid" ] || return 0
    kill -TERM -- "-$pid" 2>/dev/null || true
    (sleep "$grace"; kill -KILL -- "-$pid" 2>/dev/null) &
    local watchdog=$!
    wait "$pid" 2>/dev/null || true
    kill -- "-$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
}

cleanUp() {
    trap - EXIT INT TERM
    stopJob "$sidePid" 2
    stopJob "$runningPid" 2
    stopJob "$serverPid" 10
    [ -n "$work" ] && rm -rf "$work"
}
trap cleanUp EXIT
trap 'log "interrupted"; exit 130' INT
trap 'log "terminated"; exit 143' TERM

# Jobs get process groups of their own: stopJob ends each with its children,
# and a Ctrl+C reaches the script alone, which then stops them.
set -m

# Runs a command in the background and waits for it, so that a signal to the
# script is handled at once (bash runs traps only between commands). No
# redirections on the call: the trap would write through them.
runWaited() {
    "$@" &
    runningPid=$!
    local status=0
    wait "$runningPid" || status=$?
    runningPid=""
    return "$status"
}

# Configures and builds the tool and the bench server: buildTargets <build
# directory> <cmake configure arguments...>.
buildTargets() {
    local directory=$1
    shift
    log "building in $directory"
    cmake -S "$repo" "$@" -DOVELUND_TESTS=ON >/dev/null
    cmake --build "$directory" --target ovelund ovelund_bench_server >/dev/null
}

makeWorkDirectory() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/ovelund-bench.XXXXXX")
}

# A list of `rows` distinct bench names as <directory>/list.csv.
writeList() {
    mkdir -p "$2"
    seq 1 "$1" | sed "s/\$/.$benchZone/" >"$2/list.csv"
}

# Starts a bench server (startServer <binary> <arguments...>) and sets
# port, dnsdistPid and dnsdistThreads (its threads by name, e.g. "8 dnsdist/udpClie, ...").
startServer() {
    "$@" >"$work/port" 2>"$work/server.log" &
    serverPid=$!
    until [ -s "$work/port" ]; do
        if ! running "$serverPid"; then
            log "the bench server did not start:"
            cat "$work/server.log" >&2
            exit 1
        fi
        sleep 0.1
    done
    port=$(head -n 1 "$work/port")
    # A server of our own runs no dnsdist: both stay empty.
    dnsdistPid=$(pgrep -P "$serverPid" | head -n 1 || true)
    dnsdistThreads=""
    [ -z "$dnsdistPid" ] ||
        dnsdistThreads=$(cat /proc/"$dnsdistPid"/task/*/comm | sort | uniq -c | awk '{printf "%s%s %s", sep, $1, $2; sep=", "}')
}

# A line the server printed after its port with --encrypted: "tls <port>",
# "https <port>", "ca <file>"; announced tls gives the port.
announced() { awk -v key="$1" '$1 == key {sub(/^[^ ]+ /, ""); print; exit}' "$work/port"; }

# The tool's resolver argument for a transport of the bench server started
# with --encrypted: udp, tcp, dot or doh.
resolverFor() {
    case $1 in
        udp) echo "@127.0.0.1:$port" ;;
        tcp) echo "@tcp://127.0.0.1:$port" ;;
        dot) echo "@tls://127.0.0.1:$(announced tls)" ;;
        doh) echo "@https://127.0.0.1:$(announced https)/dns-query" ;;
    esac
}

readonly ticks=$(getconf CLK_TCK)

# CPU seconds dnsdist has used so far (user + system; the fields after the
# name in parentheses).
serverCpu() { awk -v ticks="$ticks" '{sub(/^.*\) /, ""); printf "%.3f", ($12 + $13) / ticks}' /proc/"$dnsdistPid"/stat; }

# One field of a GNU time -v report: timeField <file> <label>.
timeField() { grep -F "$2" "$1" | head -n 1 | awk -F': ' '{print $NF}'; }

# User plus system seconds of a GNU time -v report.
cpuSeconds() {
    awk -v u="$(timeField "$1" "User time (seconds)")" -v s="$(timeField "$1" "System time (seconds)")" \
        'BEGIN {printf "%.3f", u + s}'
}

nanoseconds() { date +%s%N; }

# The functions the summaries share, for awk programs: median of a list of
# numbers separated by spaces ("" for none), add(name, key, value) to
# append to values[name, key], shown(value, format) with "-" for nothing.
readonly summaryFunctions='
    function median(list,    sorted, n, i, j, t) {
        n = split(list, sorted, " ")
        for (i = 2; i <= n; i++) for (j = i; j > 1 && sorted[j - 1] + 0 > sorted[j] + 0; j--) {
            t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
        }
        if (n == 0) return ""
        return n % 2 ? sorted[(n + 1) / 2] : (sorted[n / 2] + sorted[n / 2 + 1]) / 2
    }
    function add(name, key, value) { values[name, key] = values[name, key] (values[name, key] == "" ? "" : " ") value }
    function shown(value, format) { return value == "" ? "-" : sprintf(format, value) }
'

# The report the tool wrote in `directory` holds every one of `rows` rows
# with the bench AS number, and nothing else.
reportComplete() {
    local directory=$1 rows=$2
    local reports=("$directory"/output_*.csv)
    [ "${#reports[@]}" -eq 1 ] && [ -e "${reports[0]}" ] || return 1
    [ "$(grep -c "^$expectedAs;" "${reports[0]}")" -eq "$rows" ] && [ "$(wc -l <"${reports[0]}")" -eq $((rows + 1)) ]
}

# A tool run counts when it ended with status 0 and its report in
# `directory` is complete; otherwise says why, with the first lines of its
# log ($work/tool.log) that are neither banner nor success, and fails.
toolRunValid() {
    local status=$1 directory=$2 rows=$3
    if [ "$status" -eq 0 ] && reportComplete "$directory" "$rows"; then
        return 0
    fi
    log "  INVALID: exit status $status, not every row $expectedAs; the first other lines of the log:"
    grep -v -e "^$expectedAs " -e '^Resolver:' -e '^IP version:' -e '^Timeout:' -e '^Threads:' -e '^List:' \
        -e '^URLs in list:' -e '^$' "$work/tool.log" | head -n 5 >&2 || true
    return 1
}
