#!/usr/bin/env bash
# Installs what the tests and benchmarks need besides what the tool needs
# (scripts/install-deps.sh): GoogleTest, the test servers and the tools the
# tests drive. Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

packages=(
  googletest libgtest-dev
  # Test servers: dnsdist and unbound; our own in Python (HTTP/2) and Go
  # (QUIC, on Debian's quic-go); certtool and openssl make their
  # certificates; curl is the benchmarks' reference client over HTTPS.
  dnsdist unbound python3 python3-h2 golang-go golang-github-lucas-clemente-quic-go-dev
  gnutls-bin openssl curl
  # Benchmarks: dnsperf, GNU time; iproute2 (ss) watches sockets.
  dnsperf time iproute2
  # scripts/run-shards.sh and its tests: GNU parallel, ssh with rsync for the
  # transfers, and a throwaway sshd on loopback; tmux for the terminal tests
  # (the progress line, the shards' progress bar).
  parallel openssh-server openssh-client rsync tmux
)

bash scripts/install-packages.sh "${packages[@]}"
