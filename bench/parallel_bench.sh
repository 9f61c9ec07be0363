#!/bin/bash
# Several stations at once: a SOLVAN update on one simulated adapter, then two at the same
# time, by two korvel-cli instances and by one korvel-cli --each-adapter, each against
# korvel-sim serve over a pseudo-terminal in real time. Prints each run's wall time, its
# ratio to the single update, and the device side's flash check; exits 1 when a flash does
# not match or a program fails.
#   bench/parallel_bench.sh KORVEL-CLI KORVEL-SIM [DEVICE]
set -u
cli=$1
sim=$2
device=${3:-H=0231,B=0204,S=0100}
source "$(dirname "$0")/processes.sh"
failed=0

# Starts a server on the device tree $2 with serial $1; sets port.
serve() {
  local log=$work/serve-$1.log
  "$sim" serve --device "$device" --device-tree "$2" --serial "$1" > "$log" 2>&1 &
  pids+=($!)
  local deadline=$((SECONDS + 5))
  until grep -q "^\[0\] adapter $1 " "$log" 2> /dev/null; do
    ((SECONDS < deadline)) || { echo "korvel-sim serve did not start" >&2; exit 1; }
    sleep 0.1
  done
  port=$(head -n 1 "$log")
}

# Stops the servers and checks that every device holds its image.
check_flash() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2> /dev/null; done
  wait 2> /dev/null
  pids=()
  for log in "$work"/serve-*.log; do
    grep -q '^summary: .* flash=match ' "$log" || { echo "  FAIL: $(grep '^summary' "$log")"; failed=1; }
  done
  rm -f "$work"/serve-*.log
}

now_ms() { date +%s%3N; }

# One update.
tree=$work/one
serve KVONE "$tree"
start=$(now_ms)
"$cli" --once --port "$port" > "$work/one.log" 2>&1 || { echo "FAIL: the single update"; failed=1; }
one=$(($(now_ms) - start))
check_flash
echo "one update:                    $one ms"

# Two instances at once.
tree=$work/two
serve KVA "$tree"
port_a=$port
serve KVB "$tree"
port_b=$port
start=$(now_ms)
"$cli" --once --port "$port_a" > "$work/a.log" 2>&1 &
a=$!
"$cli" --once --port "$port_b" > "$work/b.log" 2>&1 &
b=$!
wait $a || { echo "FAIL: the first instance"; failed=1; }
wait $b || { echo "FAIL: the second instance"; failed=1; }
two=$(($(now_ms) - start))
check_flash
echo "two instances at once:         $two ms, $(awk "BEGIN { printf \"%.3f\", $two / $one }") x one update"

# One korvel-cli for every adapter.
tree=$work/each
serve KVC "$tree"
serve KVD "$tree"
start=$(now_ms)
KORVEL_DEVICE_TREE=$tree "$cli" --each-adapter --once > "$work/each.log" 2>&1 ||
  { echo "FAIL: --each-adapter"; failed=1; }
each=$(($(now_ms) - start))
check_flash
echo "one --each-adapter, two:       $each ms, $(awk "BEGIN { printf \"%.3f\", $each / $one }") x one update"
exit $failed
