#!/usr/bin/env bash
# Builds the fuzz targets (KORVEL_FUZZ, Clang) in build-fuzz and runs each for the given
# seconds (60 by default), starting from fuzz/corpus and fuzz/regressions. What a target
# finds stays in build-fuzz/fuzz-corpus/<target>/ for the next run, never in the committed
# corpus; an input that fails goes to build-fuzz/fuzz-artifacts/. Prints per target the
# inputs run and the coverage reached (libFuzzer's final cov: and ft:).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: tools/fuzz.sh [seconds-per-target]" >&2
  exit 2
fi
dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WERROR=ON \
  -DKORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
mapfile -t targets <"$dir/fuzz/targets.txt"
cmake --build "$dir" -j 2 --target "${targets[@]}"
mkdir -p "$dir/fuzz-artifacts" "$dir/fuzz-logs"

failed=()
printf '%-18s %12s %7s %7s %7s  %s\n' target executions cov ft corpus result
for target in "${targets[@]}"; do
  scratch=$dir/fuzz-corpus/$target
  log=$dir/fuzz-logs/$target.log
  mkdir -p "$scratch"
  inputs=("$scratch")
  for folder in "fuzz/corpus/$target" "fuzz/regressions/$target"; do
    if [[ -d $folder ]]; then inputs+=("$folder"); fi
  done
  result=ok
  if ! "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz-artifacts/$target-" "${inputs[@]}" >"$log" 2>&1; then
    result="FAILED, see $log"
    failed+=("$target")
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  status=$(grep -E '^#[0-9]+.* cov: ' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  printf '%-18s %12s %7s %7s %7s  %s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" \
    "$(find "$scratch" -type f | wc -l)" "$result"
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
