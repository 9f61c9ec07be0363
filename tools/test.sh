#!/usr/bin/env bash
# Builds KORVEL and runs every test: a plain GCC build (the fault matrix among its tests), a
# Clang build with AddressSanitizer and UndefinedBehaviorSanitizer, the thread-sensitive tests
# under ThreadSanitizer, the Windows program cross-built and run under Wine, the Debian
# package built, installed, run and purged, and the fuzz targets for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

run() {  # run <build folder> <ctest arguments...> -- <cmake options...>
  local dir=$1
  shift
  local ctest_args=()
  while [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

echo "== formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== plain build"
run build --
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
run build-asan -- -DKORVEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++
echo "== ThreadSanitizer"
run build-tsan -R "StatusLog" -- -DKORVEL_TSAN=ON
echo "== Windows program under Wine"
bash tests/windows/ci.sh build-win
echo "== Debian package"
bash tests/package/deb_check.sh build-deb
echo "== fuzzing"
run build-fuzz -R "^fuzz-" -- -DKORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
