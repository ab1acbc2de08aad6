#!/usr/bin/env bash
# Builds the optimised and the address+undefined-sanitizer configurations
# and runs every test of both, then the Windows cross build under wine,
# then the thread-sanitizer configuration on the threaded monitor tests
# and the stress test, then every fuzz target for 60 s. Exits non-zero on
# any failure; prints each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
timings=()
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# stage NAME COMMAND...: runs the command and notes how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-36s %5d s' "$name" $((SECONDS - start)))")
}

configure_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 | tee -a "$results"
}

# The thread sanitizer runs only what exercises the monitor's threads: the
# monitor tests, the stress test, the C interface's threaded polls, and
# the concurrent writers, logger and last error. Nothing is excluded from
# these for a known report.
tsan_targets=(core_monitor_test core_stress_test core_monitor_interface_test_c core_file_util_test
  core_log_test core_library_test)
tsan_tests='^(Monitor\.|Stress\.|WriteFileAtomic\.(Concurrent|WritersInTwo)|Log\.SinkMayLogWithoutDeadlock|LastError\.|core_monitor_interface_test_c$)'

thread_sanitizer() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_TSAN=ON >/dev/null
  cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 -R "$tsan_tests" --no-tests=error |
    tee -a "$results"
}

stage "optimised build" configure_and_test build/release -DCMAKE_BUILD_TYPE=Release

windows_under_wine() { scripts/windows.sh build/release | tee -a "$results"; }
stage "windows build under wine" windows_under_wine

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "address and undefined sanitizers" configure_and_test build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=ON

stage "thread sanitizer" thread_sanitizer

stage "fuzzing" scripts/fuzz.sh 60

echo "== stage times"
printf '%s\n' "${timings[@]}"

# One closing line over every ctest run ("N% tests passed, F tests failed out of T").
awk '/tests failed out of/ { failed += $4; total += $NF } END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$results"
