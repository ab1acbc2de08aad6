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
  core_log_test core_library_test view_scene_source_test)
tsan_tests='^(Monitor\.|Stress\.|WriteFileAtomic\.(Concurrent|WritersInTwo)|Log\.SinkMayLogWithoutDeadlock|LastError\.|SceneSource\.|core_monitor_interface_test_c$)'

thread_sanitizer() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_TSAN=ON >/dev/null
  cmake --build build/tsan -j "$jobs" --target "${tsan_targets[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 -R "$tsan_tests" --no-tests=error |
    tee -a "$results"
}

# Installs the optimised build into a fresh prefix and uses it from there
# as a host would: through pkg-config, through the CMake package, and the
# installed demo; then checks what the installed files export and where
# they look for libraries. Runs in a subshell of its own for its cleanup.
# shellcheck disable=SC2015 # each "A && B || fail" fails when A or B does
installed_package() (
  local root version prefix lib expected found out
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  fail() {
    echo "install check failed: $*" >&2
    exit 1
  }
  # the file the dynamic loader takes for libzenthora.so.0 in PROGRAM
  loaded() { realpath "$(ldd "$1" | sed -n 's/^[[:space:]]*libzenthora\.so\.0 => \(.*\) (0x[0-9a-f]*)$/\1/p')"; }
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
  prefix=$root/prefix
  lib=$prefix/lib/libzenthora.so.$version
  export XDG_STATE_HOME=$root/state

  cmake --install build/release --prefix "$prefix" >/dev/null || fail "cmake --install did not finish"
  expected=$(printf '%s\n' bin/zenthora-demo include/zenthora.h lib/cmake/Zenthora/ZenthoraConfig.cmake \
    lib/cmake/Zenthora/ZenthoraConfigVersion.cmake lib/cmake/Zenthora/ZenthoraTargets-release.cmake \
    lib/cmake/Zenthora/ZenthoraTargets.cmake lib/libzenthora.so lib/libzenthora.so.0 \
    "lib/libzenthora.so.$version" lib/pkgconfig/zenthora.pc)
  found=$(cd "$prefix" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort)
  [[ $found == "$expected" ]] || fail "the prefix holds other files than the package's:
$(diff <(echo "$expected") <(echo "$found"))"

  # pkg-config, with only the prefix's lib folder on the library path
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  [[ $(pkg-config --modversion zenthora) == "$version" ]] || fail "pkg-config names another version than $version"
  # shellcheck disable=SC2046 # pkg-config's flags are separate words
  cc -Wall -Wextra -Werror examples/minimal.c $(pkg-config --cflags --libs zenthora) -o "$root/minimal" ||
    fail "examples/minimal.c does not build with pkg-config's flags"
  out=$(LD_LIBRARY_PATH=$prefix/lib "$root/minimal") && [[ $out == 'processor load: '* ]] ||
    fail "the minimal host built with pkg-config does not run"
  [[ $(LD_LIBRARY_PATH=$prefix/lib loaded "$root/minimal") == "$(realpath "$lib")" ]] ||
    fail "the minimal host built with pkg-config does not load the installed library"
  printf '%s\n' '#include <stdio.h>' '#include <zenthora.h>' \
    'int main(void) { unsigned v = zt_version(); printf("%u.%u.%u\n", v >> 16, (v >> 8) & 255, v & 255); }' \
    >"$root/version.c"
  # shellcheck disable=SC2046
  cc "$root/version.c" $(pkg-config --cflags --libs zenthora) -o "$root/version" &&
    out=$(LD_LIBRARY_PATH=$prefix/lib "$root/version") && [[ $out == "$version" ]] ||
    fail "zt_version of the installed library is not $version"

  # the CMake package, from a host project of its own, with no library path
  unset LD_LIBRARY_PATH
  cmake -S examples -B "$root/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null &&
    cmake --build "$root/host" >/dev/null || fail "examples/CMakeLists.txt does not build against the package"
  out=$("$root/host/minimal") && [[ $out == 'processor load: '* ]] ||
    fail "the minimal host built with the CMake package does not run"
  [[ $(loaded "$root/host/minimal") == "$(realpath "$lib")" ]] ||
    fail "the minimal host built with the CMake package does not load the installed library"

  # the installed demo, finding the library beside it
  out=$("$prefix/bin/zenthora-demo" --source sim --seconds 1) && [[ $out == 'Zenthora demo '* ]] ||
    fail "the installed demo does not run"
  [[ $(loaded "$prefix/bin/zenthora-demo") == "$(realpath "$lib")" ]] ||
    fail "the installed demo does not load the library beside it"

  cmake -DLIB="$lib" -DHEADER="$prefix/include/zenthora.h" -P cmake/check_exports.cmake >/dev/null ||
    fail "the installed library does not export exactly the functions its header declares"
  if readelf -d "$lib" | grep -E '\((RPATH|RUNPATH)\)'; then
    fail "the installed library has a library search path of its own"
  fi
  [[ $(readelf -d "$prefix/bin/zenthora-demo" | grep -E '\((RPATH|RUNPATH)\)') == *"[\$ORIGIN/../lib]" ]] ||
    fail "the installed demo's library search path is not \$ORIGIN/../lib"
  echo "installed package: pkg-config, the CMake package and the demo work from a fresh prefix"
)

stage "optimised build" configure_and_test build/release -DCMAKE_BUILD_TYPE=Release
stage "installed package" installed_package

windows_under_wine() { scripts/windows.sh build/release | tee -a "$results"; }
stage "windows build under wine" windows_under_wine

# The leak checker's tracer follows the dynamic thread-local blocks it saw
# handed out, and Mesa's loaded and unloaded libraries leave it a stale one
# that crashes it at exit ("Tracer caught signal 11"); without the
# interception it finds them through the loader's own allocations, still
# scanned. Mesa also renders on the calling thread, so no idle rasterizer
# threads wait at exit.
LP_NUM_THREADS=0 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage "address and undefined sanitizers" configure_and_test build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_SANITIZE=ON

stage "thread sanitizer" thread_sanitizer

stage "fuzzing" scripts/fuzz.sh 60

echo "== stage times"
printf '%s\n' "${timings[@]}"

# One closing line over every ctest run ("N% tests passed, F tests failed out of T");
# a rerun of failed tests counts only for the tests that then passed.
awk '/^windows: the failed tests once more/ { rerun = 1; next }
  /tests failed out of/ { if (rerun) { failed -= $NF - $4; rerun = 0 } else { failed += $4; total += $NF } }
  END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$results"
