#!/usr/bin/env bash
# Builds the optimised tool and runs it on the bundled example list. Extra
# arguments go to the tool (for example a resolver: @udp://127.0.0.1:5353).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
./build/release/ovelund "$@" examples/domains.csv
