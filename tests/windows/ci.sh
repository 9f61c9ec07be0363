#!/usr/bin/env bash
# Cross-builds korvel.exe with mingw-w64 and runs its end-to-end test under Wine.
#
#   tests/windows/ci.sh [build folder]     (default: build-win in the source tree)
#
# tools/setup.sh installs what it needs.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$source_dir/build-win}

cmake -S "$source_dir" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DKORVEL_WERROR=ON
cmake --build "$build" --target korvel korvel_standin korvel_standin_without_close
"$source_dir/tests/windows/run_wine_e2e.sh" "$build"
