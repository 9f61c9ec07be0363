#!/bin/bash
# tools/demo.sh without a display, on the programs of a build: korvel-cli's terminal view of a
# real-time update against korvel-sim serve, ending by itself with 0 after the success.
#
#   tests/linux/demo_headless.sh SOURCE_DIR BUILD_DIR OUTPUT_FILE
set -u
source_dir=$1
build=$2
out=$3
source "$source_dir/tests/linux/cli_runs.sh"

started=$SECONDS
env -u DISPLAY -u WAYLAND_DISPLAY -u KORVEL_PORT KORVEL_DEMO_BUILD="$build" \
  timeout 300 bash "$source_dir/tools/demo.sh" > "$out" 2>&1
demo_status=$?
took=$((SECONDS - started))

check "the demo ends by itself with 0 (got $demo_status)" test "$demo_status" = 0
check "the demo ends after the success" grep -aqx 'Update done o.k.' <(tr '\r' '\n' < "$out")
check "the progress is redrawn in place, as on the operator's terminal" \
  grep -aqF $'\rProgramming, please wait ( 50%) [##########          ] 0:' "$out"
check "no plain lines of a pipe" test -z "$(grep -a '^\[[0-9]*\] ' "$out")"
# In simulated time the update would take a moment; in real time it takes about 20 s.
check "the update runs in real time (${took} s)" test "$took" -ge 10
echo "demo-headless: $failures failed; output in $out"
((failures == 0))
