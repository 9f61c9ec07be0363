#!/usr/bin/env bash
# Builds KORVEL and runs every test: a plain GCC build (the fault matrix among its tests), the
# Linux programs on the kernel's own FT232R driver in a virtual machine, a Clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer, the thread-sensitive tests and the programs
# under ThreadSanitizer, the Windows program cross-built and run under Wine, the Debian package
# built, installed, run and purged, and the fuzz targets for a short while.
# Every stage runs even when one before it failed; a table of the stages ends the output, and
# the exit status is 1 when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# The tests labelled realtime talk to korvel-sim in real time; side by side with the rest, or
# many at once, they would slow each other past the device's timings on a busy machine.
realtime_jobs=2

run() {  # run <build folder> <ctest arguments...> -- <cmake options...>
  local dir=$1
  shift
  local ctest_args=()
  while [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_WERROR=ON "$@" >/dev/null
  # $targets, when set, names the only targets the stage needs built.
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE realtime "${ctest_args[@]}" || status=1
  # A selection without realtime tests skips this pass rather than end on "No tests were found".
  if ! ctest --test-dir "$dir" -N -L realtime "${ctest_args[@]}" | grep -q '^Total Tests: 0$'; then
    ctest --test-dir "$dir" --output-on-failure -j "$realtime_jobs" -L realtime "${ctest_args[@]}" ||
      status=1
  fi
  return "$status"
}

formatting() { git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; }
plain_build() { run build --; }
# It boots Debian 12's kernel in QEMU on the plain build's programs.
kernel_driver() { bash tests/kernel/run.sh build; }
# Every test but four long real-time scripts, whose programs' paths the other scripts run
# under the sanitizers too (the stations through the counts and the stops, the window through
# the stops and its own tests, the events through the stations, the list through its unit
# tests and fuzzer): the real-time tests take turns on the pseudo-terminals, and these four
# would add six minutes.
asan_ubsan() {
  run build-asan -E "^linux_(cli_stations|e2e_pty|cli_json|cli_list)$" \
    -- -DKORVEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++
}
# The thread-sensitive tests, and every program stopped in the middle of an update, with and
# without the record's database sender: korvel-cli once and on a terminal, the stations of
# --each-adapter and the window. A process halts at its first report, and any report, kept
# in build-tsan/tsan-reports, fails the stage, whatever the test made of the process's end.
# Only third-party code's reports are suppressed (tests/tsan.supp).
tsan() {
  local reports=$PWD/build-tsan/tsan-reports status=0
  rm -rf "$reports"
  mkdir -p "$reports"
  TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp log_path=$reports/report" \
    targets="status_log_test record_db_test korvel-cli korvel korvel-sim" run build-tsan \
    -R "StatusLog|RecordSender|CallWatchdog|^linux_(stop_signals|cli_terminal_stop)$" \
    -- -DKORVEL_TSAN=ON || status=1
  if compgen -G "$reports/report.*" > /dev/null; then
    cat "$reports"/report.*
    status=1
  fi
  return "$status"
}
windows_under_wine() { bash tests/windows/ci.sh build-win; }
debian_package() { bash tests/package/deb_check.sh build-deb; }
fuzzing() { targets=fuzz-all run build-fuzz -R "^fuzz-" -- -DKORVEL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++; }

names=() results=() minutes=()
stage() {  # stage <name> <function>: runs it in a subshell of its own, with errexit there
  echo "== $1"
  local started=$SECONDS status=0
  set +e
  (
    set -euo pipefail
    "$2"
  )
  status=$?
  set -e
  names+=("$1")
  results+=("$( ((status == 0)) && echo passed || echo "failed ($status)")")
  minutes+=("$(awk "BEGIN { printf \"%.1f\", ($SECONDS - $started) / 60 }")")
}

begun=$SECONDS
stage "formatting" formatting
stage "plain build" plain_build
stage "Linux kernel driver in a virtual machine" kernel_driver
stage "AddressSanitizer + UndefinedBehaviorSanitizer" asan_ubsan
stage "ThreadSanitizer" tsan
stage "Windows program under Wine" windows_under_wine
stage "Debian package" debian_package
stage "fuzzing" fuzzing

failed=0
echo
printf '%-48s %-12s %7s\n' stage result minutes
for i in "${!names[@]}"; do
  printf '%-48s %-12s %7s\n' "${names[i]}" "${results[i]}" "${minutes[i]}"
  [[ ${results[i]} == passed ]] || failed=$((failed + 1))
done
printf '%-48s %-12s %7s\n' "all" "$( ((failed == 0)) && echo passed || echo "$failed failed")" \
  "$(awk "BEGIN { printf \"%.1f\", ($SECONDS - begun) / 60 }")"
((failed == 0))
