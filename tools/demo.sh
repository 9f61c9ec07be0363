#!/usr/bin/env bash
# Builds KORVEL and runs one complete update against the simulated SOLVAN device.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
exec build/sim/korvel-sim session --device H=0231,B=0204,S=0100 --answers no "$@"
