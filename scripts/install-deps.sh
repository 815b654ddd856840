#!/usr/bin/env bash
# Installs the Debian packages the build, the tool and its tests need, if any
# is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev
  libgnutls28-dev gnutls-bin ca-certificates libsodium-dev
  libcurl4-gnutls-dev python3 python3-h2
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libnghttp3-dev
  golang-go golang-github-lucas-clemente-quic-go-dev
  dnsdist dnsperf time unbound curl iproute2 openssl
  # scripts/run-shards.sh and its tests: GNU parallel, ssh with rsync for the
  # transfers, and a throwaway sshd on loopback; tmux for the
  # terminal tests (the progress line, the shards' progress bar).
  parallel openssh-server openssh-client rsync tmux
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
