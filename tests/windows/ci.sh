#!/usr/bin/env bash
# Cross-builds korvel.exe and korvel-cli.exe with mingw-w64, packs the release zip, builds the
# MSI installer signed and tries it under Wine, and runs the programs' end-to-end test under
# Wine.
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
cmake --build "$build" --target korvel korvel-cli korvel_standin korvel_standin_without_close

# The release zip, listed with its programs' sizes. The stand-in ftd2xx.dll is a test tool:
# shipped, it would stand in front of the vendor's library on every operator's machine.
rm -f "$build"/korvel-*-windows-x64.zip
cmake --build "$build" --target package >/dev/null
zip=$(echo "$build"/korvel-*-windows-x64.zip)
[[ -f $zip ]] || { echo "FAIL: the package target made no korvel-<version>-windows-x64.zip"; exit 1; }
cmake -E tar tvf "$zip" | tee "$build/release-zip.txt"
if ! grep -q '/korvel\.exe$' "$build/release-zip.txt" || grep -qi 'ftd2xx\.dll' "$build/release-zip.txt"; then
  echo "FAIL: $(basename "$zip") must hold korvel.exe and must not hold ftd2xx.dll"
  exit 1
fi
"$source_dir/tests/windows/msi_check.sh" "$build"
"$source_dir/tests/windows/run_wine_e2e.sh" "$build"
