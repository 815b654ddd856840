#!/usr/bin/env bash
# Builds the optimised tool (ovelund and ovelund-report, no tests) and runs
# it on the bundled example list, against the default resolver:
#
#   bash scripts/run-example.sh
#
# or, with --local, against a resolver started on this machine (dnsdist, with
# the made-up records of examples/local_resolver.conf), over plain DNS and
# then over DNS over TLS, which needs no Internet access:
#
#   bash scripts/run-example.sh --local
#
# `--tool PATH` runs that build of the tool (an installed one, say) instead of
# building one. Other arguments go to the tool (for example +6, or a
# resolver: @udp://127.0.0.1:5353). The tool writes its reports into the
# current directory.
set -euo pipefail
reports=$PWD
cd "$(dirname "$0")/.."
repo=$PWD

offline=false
tool=""
arguments=()
while [ $# -gt 0 ]; do
  case $1 in
    --local) offline=true ;;
    --tool) tool=${2:?--tool needs the path of the tool}; shift ;;
    *) arguments+=("$1") ;;
  esac
  shift
done

if [ -z "$tool" ]; then
  bash scripts/install-deps.sh
  cmake --preset release -DOVELUND_TESTS=OFF
  cmake --build --preset release --target ovelund ovelund-report -j "$(nproc)"
  tool=$repo/build/release/ovelund
fi
list=$repo/examples/domains.csv

# Runs the tool in the reports' directory and prints the new report's path.
runTool() {
  local before after
  before=$(cd "$reports" && ls output_*.csv 2>/dev/null || true)
  (cd "$reports" && "$tool" "$@" "$list") || return
  after=$(cd "$reports" && ls output_*.csv 2>/dev/null || true)
  comm -13 <(sort <<<"$before") <(sort <<<"$after") | sed "s|^|$reports/|" | tail -n 1
}

# What a newcomer looks for once the run is done.
showWhere() {
  echo
  echo "The tool: $tool, with ovelund-report beside it (the README's Quick start tells how to install them)."
  for report in "$@"; do
    echo "Report: $report"
    cat "$report"
  done
}

if ! $offline; then
  report=$(runTool "${arguments[@]}")
  showWhere "$report"
  # Every row in ERROR: not one query was answered.
  if [ "$(tail -n +2 "$report" | grep -cv '^ERROR;')" -eq 0 ] && [ "$(wc -l <"$report")" -gt 1 ]; then
    echo
    echo "The resolver could not be reached from this machine, so every row ended in ERROR;" \
      "bash scripts/run-example.sh --local runs the same list against a resolver started on this machine."
  fi
  exit 0
fi

# The local resolver and its throwaway certificate, trusted for this run
# alone through SSL_CERT_FILE.
bash scripts/install-packages.sh dnsdist openssl
work=$(mktemp -d "${TMPDIR:-/tmp}/ovelund-example.XXXXXX")
resolverPid=""
stopResolver() {
  if [ -n "$resolverPid" ]; then
    kill "$resolverPid" 2>/dev/null || true
    wait "$resolverPid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stopResolver EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj "/CN=ovelund example resolver" -addext "subjectAltName=IP:127.0.0.1" \
  -addext "extendedKeyUsage=serverAuth" -addext "basicConstraints=critical,CA:FALSE" \
  -keyout "$work/key.pem" -out "$work/certificate.pem" 2>/dev/null

# Whether something takes TCP connections on a loopback port.
accepting() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Two random loopback ports: a port another program holds makes dnsdist end
# at once, and the next try takes two others.
startResolver() {
  local try
  for try in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 20000))
    tlsPort=$((port + 20000))
    if accepting "$port" || accepting "$tlsPort"; then continue; fi
    EXAMPLE_PORT=$port EXAMPLE_TLS_PORT=$tlsPort EXAMPLE_PARENT=$$ \
      EXAMPLE_CERTIFICATE=$work/certificate.pem EXAMPLE_KEY=$work/key.pem \
      dnsdist --supervised --disable-syslog -C "$repo/examples/local_resolver.conf" >"$work/resolver.log" 2>&1 &
    resolverPid=$!
    local waited
    for waited in $(seq 50); do
      if ! kill -0 "$resolverPid" 2>/dev/null; then break; fi
      if accepting "$port" && accepting "$tlsPort"; then return 0; fi
      sleep 0.1
    done
    kill "$resolverPid" 2>/dev/null || true
    wait "$resolverPid" 2>/dev/null || true
    resolverPid=""
  done
  echo "The local resolver (dnsdist) did not start; its last words:" >&2
  tail -n 5 "$work/resolver.log" >&2
  return 1
}
startResolver

echo
echo "A local resolver (dnsdist, records made up under documentation addresses) answers on 127.0.0.1:$port (plain DNS) and 127.0.0.1:$tlsPort (DNS over TLS)."
plain=$(runTool "${arguments[@]}" "@udp://127.0.0.1:$port")
tls=$(SSL_CERT_FILE=$work/certificate.pem runTool "${arguments[@]}" "@tls://127.0.0.1:$tlsPort")
showWhere "$plain" "$tls"
