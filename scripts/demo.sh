#!/usr/bin/env bash
# Builds the library and runs the demo host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target zenthora-demo
# Ten seconds of this machine, then its pictures in build/pictures/demo,
# unless the options say otherwise (a later option wins).
exec build/release/examples/zenthora-demo --seconds 10 --png build/pictures/demo "$@"
