#!/bin/bash
# korvel-cli --each-adapter against two simulated FT232Rs (korvel-sim serve --device-tree):
#   1. with --once both devices are updated at the same time, beside a third that already
#      holds its image, every line carries its adapter's serial number, the stations write
#      their lines to the one update record, the totals per station follow on stderr, and
#      the exit status is 0: up to date is no failure;
#   2. a stop signal in the middle of the updates ends every station, with status 1 as their
#      last update did not end done, and each station records its session as stopped and
#      counts it as interrupted in its totals;
#   3. a stop in the middle of a station's second device is no success, though the first
#      device was updated;
#   4. adapters whose serial numbers are long, look like an option, hold escape sequences,
#      repeat or are missing each get a station of their own that updates its device, with
#      KORVEL_PORT in the environment, and no escape byte reaches the output;
#   5. a station killed from outside is said to have ended and starts again; the stations
#      hold no pipe but their own;
#   6. a station that does not end at the stop is ended for good after a few seconds;
#   7. a station whose program is killed finishes the device in progress;
#   8. the adapter of a server killed with SIGKILL is taken out of the tree by the next one;
#   9. adapters plugged in while it runs get their stations; one pulled out again at once or
#      while its station searches is served once it is back.
#  10. an adapter pulled out in the middle of its image ends its --once station with the
#      failed record, said with the adapter pulled out, and --each-adapter with 1.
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
serve() {  # serial, tree, further options of korvel-sim serve...: the log is serve-SERIAL.log
  serve_as "$1" "$@"
}
serve_as() {  # log name, serial, tree, further options of korvel-sim serve...
  local log=$work/serve-$1.log
  "$sim" serve --device-tree "$3" --serial "$2" "${@:4}" > "$log" 2>&1 &
  pids+=($!)
  wait_for_line "$log" "^\[0\] adapter " 30 || fail "korvel-sim serve did not start"
}
stop_servers() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  wait 2> /dev/null
  pids=()
}

# 1. Both at once, to the end.
serve KVA "$work/tree1"
serve KVB "$work/tree1"
serve KVU "$work/tree1" --device S=01BF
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
grep -qv '^KV[ABU]: ' "$work/each.log" && fail "a line without its adapter's serial number"
record=$work/state/korvel/updates.csv
for serial in KVA KVB; do
  grep -q "^[^,]*,[^,]*,$serial,.*,0,done," "$record" || fail "$serial: no record of the update"
done
grep -q "^[^,]*,[^,]*,KVU,.*,122,up to date," "$record" || fail "KVU: no record of the session"
[[ $(grep -c . "$record") == 4 ]] || fail "the record should hold a header and three lines"
for serial in KVA KVB; do
  grep -qx "korvel-cli: station $serial: 1 done, 0 up to date, 0 failed, 0 interrupted, 0 not supported" "$work/each.err" ||
    fail "$serial: no totals"
done
grep -qx "korvel-cli: station KVU: 0 done, 1 up to date, 0 failed, 0 interrupted, 0 not supported" \
  "$work/each.err" || fail "KVU: no totals"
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
for serial in KVC KVD; do
  grep -q "^[^,]*,[^,]*,$serial,.*,130,interrupted: the device was not updated," "$record" ||
    fail "$serial: no record of the stopped update"
  grep -qx "korvel-cli: station $serial: 0 done, 0 up to date, 0 failed, 1 interrupted, 0 not supported" "$work/stop.log" ||
    fail "$serial: the stopped update is not counted as interrupted"
  grep -qx "$serial: Update interrupted: the device was not updated; program it again" \
    "$work/stop.log" || fail "$serial: the operator is not told the update was interrupted"
done
echo "stopped in $stopped ms with status $status"
stop_servers

# 3. The first device updated, the second cut off by the stop.
serve KVE "$work/tree3" --device H=0231,B=0204,S=0100 --device H=0231,B=0204,S=0100
KORVEL_DEVICE_TREE=$work/tree3 "$cli" --each-adapter --another yes > "$work/second.log" 2>&1 &
each=$!
pids+=($each)
wait_for_line "$work/second.log" '^KVE: .*add Update done o.k.$' 240 || fail "KVE: the first device is not updated"
deadline=$((SECONDS + 240))
until [[ $(grep -c '^KVE: .*add Device detected.$' "$work/second.log") -ge 2 ]]; do
  kill -0 "$each" 2> /dev/null || fail "--each-adapter ended before the second device"
  ((SECONDS < deadline)) || fail "KVE: no second device"
  sleep 0.2
done
kill -INT "$each"
wait "$each"
status=$?
grep 'stations ended' "$work/second.log"
[[ $status == 1 ]] || fail "the second device cut off, --each-adapter ended with $status"
stop_servers

# 4. Odd serial numbers, with KORVEL_PORT set to the first adapter's port.
odd=(ABCDEFGHIJKLMNOPQRSTUV --no-record $'\e]0;pwned\a\e[2J' DUP DUP "")
for i in "${!odd[@]}"; do serve_as "odd$i" "${odd[$i]}" "$work/tree4"; done
first_port=$(head -n 1 "$work/serve-odd0.log")
KORVEL_DEVICE_TREE=$work/tree4 KORVEL_PORT=$first_port timeout 400 "$cli" --each-adapter --once \
  > "$work/odd.log" 2> "$work/odd.err"
status=$?
stop_servers
cat "$work/odd.err"
[[ $status == 0 ]] || fail "odd serial numbers: --each-adapter --once ended with $status"
for i in "${!odd[@]}"; do
  grep -q '^summary: .* flash=match ' "$work/serve-odd$i.log" || fail "adapter ${odd[$i]@Q}: flash does not match"
done
grep -q $'\e' "$work/odd.log" "$work/odd.err" && fail "an escape byte reached the output"
grep -q '^ABCDEFGHIJKLMNO: .*add Update done o.k.$' "$work/odd.log" || fail "the long serial number, cut as listed"
grep -q '^--no-record: .*add Update done o.k.$' "$work/odd.log" || fail "the serial number --no-record"
grep -q '^\\x1B\]0;pwned: .*add Update done o.k.$' "$work/odd.log" ||
  fail "the serial number with escape sequences"
[[ $(grep -c '^DUP@1-[0-9]*: .*add Update done o.k.$' "$work/odd.log") == 2 ]] || fail "the repeated serial number"
grep -q '^(no serial number)@1-[0-9]*: .*add Update done o.k.$' "$work/odd.log" || fail "the missing serial number"
[[ $(grep -c 'korvel-cli: adapters: ' "$work/odd.err") == 1 ]] || fail "no single line on the serial numbers"
grep -q ",'--no-record," "$work/state/korvel/updates.csv" || fail "no record of --no-record, kept as text"
echo "odd serial numbers: each updated"
# The adapter chosen and KORVEL_PORT: refused.
KORVEL_PORT=$first_port "$cli" --adapter KVA --once > /dev/null 2> "$work/refused.err"
status=$?
[[ $status == 64 ]] && grep -q 'KORVEL_PORT' "$work/refused.err" || fail "KORVEL_PORT with --adapter: $status"

# The stations of --each-adapter, the program's own children.
stations_of() { pgrep -P "$1"; }

# 5. A station killed from outside, and the pipes.
serve KVF "$work/tree5"
serve KVG "$work/tree5"
KORVEL_DEVICE_TREE=$work/tree5 "$cli" --each-adapter --another yes > "$work/kill.log" 2>&1 &
each=$!
pids+=($each)
wait_for_line "$work/kill.log" '^KVF: .*live Programming' 120 || fail "KVF does not program"
wait_for_line "$work/kill.log" '^KVG: .*live Programming' 120 || fail "KVG does not program"
# No station holds the output pipe of another.
for station in $(stations_of "$each"); do
  for other in $(stations_of "$each"); do
    [[ $other == "$station" ]] && continue
    held=$(for fd in /proc/"$station"/fd/*; do readlink "$fd"; done)
    grep -qxF -- "$(readlink /proc/"$other"/fd/1)" <<< "$held" &&
      fail "station $station holds the output pipe of station $other"
  done
done
victim=$(pgrep -P "$each" -f -- '--adapter=KVF')
[[ -n $victim ]] || fail "no station for KVF"
kill -KILL "$victim"
wait_for_line "$work/kill.log" '^korvel-cli: station for adapter KVF ended by signal 9; it starts again in 1 s$' 60 ||
  fail "the killed station is not mentioned"
deadline=$((SECONDS + 120))
until [[ $(grep -c '^korvel-cli: station for adapter KVF started$' "$work/kill.log") -ge 2 ]]; do
  ((SECONDS < deadline)) || fail "the killed station does not start again"
  kill -0 "$each" 2> /dev/null || fail "--each-adapter ended"
  sleep 0.2
done
echo "the killed station started again"

# 6. A station that does not end at the stop.
kill -STOP "$(pgrep -P "$each" -f -- '--adapter=KVG')"
start=$SECONDS
kill -INT "$each"
wait "$each"
status=$?
[[ $status == 1 ]] || fail "with a stuck station, --each-adapter ended with $status"
grep -q '^korvel-cli: station for adapter KVG had not ended 5 s after the stop; ended it for good$' "$work/kill.log" ||
  fail "the stuck station is not ended for good"
echo "a stuck station ended for good in $((SECONDS - start)) s"
stop_servers

# 7. The program killed in the middle of an update: its station finishes the device.
serve KVH "$work/tree6"
KORVEL_DEVICE_TREE=$work/tree6 "$cli" --each-adapter --another yes > "$work/orphan.log" 2>&1 &
each=$!
wait_for_line "$work/orphan.log" '^KVH: .*live Programming, please wait (  5%)' 240 || fail "KVH does not program"
orphan=$(stations_of "$each")
pids+=($orphan)
kill -KILL "$each"
wait "$each" 2> /dev/null
deadline=$((SECONDS + 300))
while kill -0 "$orphan" 2> /dev/null; do
  ((SECONDS < deadline)) || fail "the station without its program does not end"
  sleep 0.5
done
stop_servers
grep -q '^summary: .* flash=match ' "$work/serve-KVH.log" || fail "KVH: the device is not updated to the end"
echo "the station without its program finished the device and ended"

# 8. A server killed where it cannot take its adapter out.
serve KVS "$work/tree7"
kill -KILL "${pids[0]}"
wait 2> /dev/null
pids=()
serve KVT "$work/tree7"
grep -q "^\[0\] adapter KVT as $work/tree7/dev/ttyUSB0\$" "$work/serve-KVT.log" ||
  fail "the next server did not take the killed one's number: $(grep adapter "$work/serve-KVT.log")"
ttys=$(ls "$work/tree7/sys/class/tty")
[[ $ttys == ttyUSB0 ]] || fail "the tree holds $(echo $ttys) after a server was killed"
echo "a killed server's adapter taken out"
stop_servers

# 9. Plugged in while it runs. First an adapter pulled out again at once, then pulled out while
# its station searches; neither holds a device that can be found, so however late the pull
# comes, the station never met a device. Then it for good, at its place on the bus again, and
# another.
mkdir -p "$work/tree8/dev"
KORVEL_DEVICE_TREE=$work/tree8 "$cli" --each-adapter --once > "$work/plug.log" 2>&1 &
each=$!
pids+=($each)
wait_for_line "$work/plug.log" '^korvel-cli: waiting for an FT232R adapter$' 60 || fail "no wait for an adapter"
unfindable=(--device-tree "$work/tree8" --serial KVX --device corrupt=1)
"$sim" serve "${unfindable[@]}" > "$work/flicker.log" 2>&1 &
flicker=$!
until grep -q '^\[0\] adapter ' "$work/flicker.log" 2> /dev/null; do
  kill -0 "$flicker" 2> /dev/null || fail "korvel-sim serve did not start"
  sleep 0.01
done
kill -TERM "$flicker"
wait "$flicker"
searches=$(grep -c '^KVX: .*add Device searching' "$work/plug.log")
"$sim" serve "${unfindable[@]}" > "$work/flicker.log" 2>&1 &
flicker=$!
deadline=$((SECONDS + 60))
until (($(grep -c '^KVX: .*add Device searching' "$work/plug.log") > searches)); do
  ((SECONDS < deadline)) || fail "KVX: no station searches"
  sleep 0.1
done
kill -TERM "$flicker"
wait "$flicker"
wait_for_line "$work/plug.log" \
  '^korvel-cli: station for adapter KVX lost its adapter before it found a device; it starts again in [0-9]* s$' 60 ||
  fail "KVX: the station that lost its adapter is not started again"
serve KVX "$work/tree8"
serve KVY "$work/tree8"
deadline=$((SECONDS + 300))
while kill -0 "$each" 2> /dev/null; do
  ((SECONDS < deadline)) || fail "adapters plugged in: --each-adapter --once does not end"
  sleep 0.5
done
wait "$each"
status=$?
stop_servers
[[ $status == 0 ]] || { cat "$work/plug.log"; fail "adapters plugged in: --each-adapter --once ended with $status"; }
for serial in KVX KVY; do
  grep -q '^summary: .* flash=match ' "$work/serve-$serial.log" || fail "$serial: flash does not match"
done
echo "adapters plugged in while it ran, one pulled out at once and while searching: each updated"

# 10. The adapter pulled out in the middle of the image.
serve KVP "$work/tree10" --unplug-adapter-at-request 60
KORVEL_DEVICE_TREE=$work/tree10 timeout 300 "$cli" --each-adapter --once > "$work/pulled.log" 2>&1
status=$?
stop_servers
[[ $status == 1 ]] || { cat "$work/pulled.log"; fail "an adapter pulled mid-image: --each-adapter ended with $status"; }
grep -qx 'korvel-cli: station for adapter KVP ended with 201: an image record failed: the adapter was pulled out' \
  "$work/pulled.log" || { cat "$work/pulled.log"; fail "KVP: the station's end does not say the adapter was pulled out"; }
grep -q '^summary: .* flash=match ' "$work/serve-KVP.log" && fail "KVP: flash matches after the adapter was pulled"
echo "an adapter pulled mid-image: its station said so"
exit 0
