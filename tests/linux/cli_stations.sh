#!/bin/bash
# korvel-cli --each-adapter against two simulated FT232Rs (korvel-sim serve --device-tree):
#   1. with --once both devices are updated at the same time, every line carries its
#      adapter's serial number, both stations write their line to the one update record,
#      and the exit status is 0;
#   2. a stop signal in the middle of the updates ends every station, with status 1 as their
#      last update did not end done.
set -u
cli=$1
sim=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The stations' update record goes here, not to the user's.
export XDG_STATE_HOME=$work/state
fail() {
  echo "FAIL: $*"
  exit 1
}
wait_for_line() {  # file, pattern, seconds
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2> /dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
serve() {  # serial, tree
  "$sim" serve --device-tree "$2" --serial "$1" > "$work/serve-$1.log" 2>&1 &
  pids+=($!)
  wait_for_line "$work/serve-$1.log" "^\[0\] adapter $1 " 30 || fail "korvel-sim serve did not start"
}
stop_servers() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  wait 2> /dev/null
  pids=()
}

# 1. Both at once, to the end.
serve KVA "$work/tree1"
serve KVB "$work/tree1"
start=$SECONDS
KORVEL_DEVICE_TREE=$work/tree1 timeout 300 "$cli" --each-adapter --once > "$work/each.log" 2> "$work/each.err"
status=$?
elapsed=$((SECONDS - start))
stop_servers
cat "$work/each.err"
[[ $status == 0 ]] || fail "--each-adapter --once ended with $status"
for serial in KVA KVB; do
  grep -q "^$serial: \[[0-9]*\] add Update done o.k.$" "$work/each.log" || fail "$serial: no success line"
  grep -q '^summary: .* flash=match ' "$work/serve-$serial.log" || fail "$serial: flash does not match"
done
grep -qv '^KV[AB]: ' "$work/each.log" && fail "a line without its adapter's serial number"
record=$work/state/korvel/updates.csv
for serial in KVA KVB; do
  grep -q "^[^,]*,[^,]*,$serial,.*,0,done," "$record" || fail "$serial: no record of the update"
done
[[ $(grep -c . "$record") == 3 ]] || fail "the record should hold a header and two lines"
echo "both updated in $elapsed s"

# 2. A stop signal while both program.
serve KVC "$work/tree2"
serve KVD "$work/tree2"
KORVEL_DEVICE_TREE=$work/tree2 "$cli" --each-adapter --another yes > "$work/stop.log" 2>&1 &
each=$!
pids+=($each)
wait_for_line "$work/stop.log" '^KVC: .*live Programming' 120 || fail "KVC does not program"
wait_for_line "$work/stop.log" '^KVD: .*live Programming' 120 || fail "KVD does not program"
start=$(date +%s%3N)
kill -INT "$each"
wait "$each"
status=$?
stopped=$(($(date +%s%3N) - start))
[[ $status == 1 ]] || fail "stopped in mid-update, --each-adapter ended with $status"
((stopped < 10000)) || fail "the stations took $stopped ms to end"
grep -q 'Update done o.k.' "$work/stop.log" && fail "a success reported for a stopped update"
echo "stopped in $stopped ms with status $status"
exit 0
