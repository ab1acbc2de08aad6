#!/usr/bin/env bash
# Builds the library and runs the demo host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zenthora-demo
# Ten seconds of this machine unless the options say otherwise.
exec build/release/examples/zenthora-demo --seconds 10 "$@"
