#!/usr/bin/env bash
# Builds the optimised and the address+undefined-sanitizer configurations
# and runs every test of both. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)

configure_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== optimised build"
configure_and_test build/release -DCMAKE_BUILD_TYPE=Release

echo "== address and undefined sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  configure_and_test build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=ON
