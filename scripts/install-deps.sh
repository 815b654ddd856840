#!/usr/bin/env bash
# Installs the Debian packages that building, packaging and running the tool
# need, if any is missing; the tests' servers and tools come from
# scripts/install-test-deps.sh. Uses sudo when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libgnutls28-dev ca-certificates libsodium-dev libidn2-dev
  # libcurl built on GnuTLS, for DNS over HTTPS.
  libcurl4-gnutls-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libnghttp3-dev
  # cpack's Debian package reads the linked libraries with dpkg-shlibdeps,
  # which build-essential brings, after telling the files apart with file.
  file
)

bash scripts/install-packages.sh "${packages[@]}"
