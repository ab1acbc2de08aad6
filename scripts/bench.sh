#!/usr/bin/env bash
# Builds the optimised configuration and runs every benchmark, then prints
# one table of medians (five repetitions each).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for bench in build/release/bench/*_bench; do
  [[ -x $bench ]] || continue
  echo "running $(basename "$bench")" >&2
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=console --benchmark_color=false 2>/dev/null |
    awk -v prog="$(basename "$bench")" '$1 ~ /_median$/ { sub(/_median$/, "", $1); print prog "\t" $1 "\t" $2 " " $3 }' >>"$out"
done

printf '\n%-28s %-48s %16s\n' "program" "benchmark" "median"
printf '%-28s %-48s %16s\n' "-------" "---------" "------"
while IFS=$'\t' read -r prog name time; do
  printf '%-28s %-48s %16s\n' "$prog" "$name" "$time"
done <"$out"
