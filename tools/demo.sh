#!/usr/bin/env bash
# Builds the programs it runs and runs an update. With an FT232R adapter attached and a display, that is
# the KORVEL window on the real adapter; otherwise one complete update against the
# simulated SOLVAN device on a pseudo-terminal, in real time: in the window when a display
# is there, else korvel-cli's terminal view, as an operator at a station sees it (about 25 s).
# The arguments go to korvel-sim (for example --device fail-record=7).
#
# KORVEL_DEMO_BUILD=DIR runs the programs of the build in DIR as they are, without building.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KORVEL_DEMO_BUILD:-}
if [[ -z $build ]]; then
  build=build
  # Configured once: a later run's build finds nothing to do and the update starts at once.
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  # Only the programs the demo runs, not the tests and fuzzers: the simulator, and the window
  # with a display, else korvel-cli.
  if [[ -n ${DISPLAY:-} ]]; then
    cmake --build "$build" -j "$(nproc)" --target korvel-sim korvel
  else
    cmake --build "$build" -j "$(nproc)" --target korvel-sim korvel-cli
  fi
fi
device=H=0231,B=0204,S=0100
if [[ -n ${DISPLAY:-} && -x $build/qt/korvel ]]; then
  if grep -qsx "FT232R USB UART" /sys/bus/usb/devices/*/product; then
    exec "$build/qt/korvel"
  fi
  exec "$build/sim/korvel-sim" run --device "$device" "$@"
fi

# The simulated adapter's far side; korvel-cli updates the device behind it once and ends.
# The update record of a simulated device is not the user's: none is written.
serve_log=$(mktemp)
"$build/sim/korvel-sim" serve --device "$device" "$@" > "$serve_log" 2>&1 &
serve=$!
trap 'kill "$serve" 2>/dev/null; wait "$serve" 2>/dev/null; rm -f "$serve_log"' EXIT
until port=$(grep -m 1 '^/dev/' "$serve_log"); do
  if ! kill -0 "$serve" 2>/dev/null; then
    cat "$serve_log" >&2
    exit 1
  fi
  sleep 0.1
done
cli=("$build/cli/korvel-cli" --port "$port" --once --no-record)
status=0
if [[ -t 1 ]]; then
  "${cli[@]}" || status=$?
else
  # Into a pipe korvel-cli would print plain lines: script(1) gives it the terminal it shows
  # the operator's view on.
  script -qefc "$(printf '%q ' "${cli[@]}")" /dev/null < /dev/null || status=$?
fi
exit "$status"
