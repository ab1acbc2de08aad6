#!/usr/bin/env bash
# Cross-builds zenthora.dll (the monitoring half) with mingw-w64 and runs
# its tests under wine in a fresh, temporary WINEPREFIX: the C programs of
# the interface, the core's unit tests, the live test of the system
# sources, the export check of the DLL, and the byte-for-byte comparison
# of a step-mode run with the Linux build given as the argument (default
# build/release, which must be built). Ends with the timing of one whole
# system tick under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

linux_build=${1:-build/release}
jobs=$(nproc)
wine=/usr/lib/wine/wine64

cmake --build "$linux_build" --target core_step_run >/dev/null
prefix=$(mktemp -d)
# Only this prefix's wine server is stopped.
trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DZT_LINUX_STEP_RUN="$PWD/$linux_build/tests/core_step_run" >/dev/null
cmake --build build/windows -j "$jobs"
# Make the prefix once, before the tests start wine side by side, and wait
# until its wine server has finished setting it up.
"$wine" wineboot.exe --init
/usr/lib/wine/wineserver -w
# Under wine a test process now and then ends at once with no output at
# all (seen twice in some twenty runs, never reproduced alone): a failed
# test runs once more, on its own, and the rerun is named in the log.
if ! ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300; then
  echo "windows: the failed tests once more, one at a time"
  ctest --test-dir build/windows --output-on-failure --rerun-failed --timeout 300
fi
"$wine" build/windows/bin/system_tick_timing.exe
