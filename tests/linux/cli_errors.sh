#!/bin/bash
# korvel-cli against korvel-sim serve when the adapter cannot be had, and the record's
# adapter serial number of a port given by its node:
#   1. --port that is missing, closed to the user or no tty: one line naming the path and
#      why, said once across the re-announcements every 5 s and without the generic lines;
#      a missing port is waited for, and once it appears the update goes on, the error's
#      count said; with --once, a missing or closed port is waited for all the same, while one
#      that is no tty (a file, a folder, /dev/null, also as KORVEL_PORT) ends the run with 64;
#   2. --adapter SERIAL with two other FT232Rs attached: the serial numbers there are named
#      once, and again when a third is plugged in;
#   3. --port and KORVEL_PORT naming an FT232R of the device tree, and --port naming a USB
#      tty of another driver: the record holds the USB serial number, printable.
# Every wait ends at the event it waits for; the ceilings are for a busy machine.
set -u
cli=$1
sim=$2
out=$3

mkdir -p "$out"
rm -rf "${out:?}"/*
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT KORVEL_DEVICE_TREE
export XDG_STATE_HOME=$out/state
source "$(dirname "$0")/cli_runs.sh"
trap cleanup EXIT

# The lines of a run without their stamps.
said() { sed 's/^\[[0-9]*\] add //' "$out/$1.log"; }
said_once() { [[ $(said "$1" | grep -cxF -- "$2") == 1 ]]; }
lacks() { ! grep -qF -- "$2" "$out/$1.log"; }
is() { [[ "$1" == "$2" ]]; }

wait_until_said() {  # run, line, seconds
  local deadline=$((SECONDS + $3))
  until said "$1" 2> /dev/null | grep -qxF -- "$2"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Runs korvel-cli past its first re-announcement of the adapter (5 s), then stops it.
past_reannouncement() {  # run, line it says first, korvel-cli options...
  local run=$1 line=$2
  shift 2
  "${as_user[@]}" "$cli" --no-record "$@" < /dev/null > "$out/$run.log" 2> "$out/$run.err" &
  cli_pid[$run]=$!
  pids+=($!)
  wait_until_said "$run" "$line" 60
  sleep 7
  kill -TERM "${cli_pid[$run]}"
  await_exit "$run" "${cli_pid[$run]}" 60
}

# --- 1. a port that cannot be opened ---------------------------------------------------
echo "not a terminal" > "$out/plain-file"
# The closed node lies where any user may look, as /dev is.
closed=$(mktemp -d)
trap 'cleanup; rm -rf "$closed"' EXIT
chmod 755 "$closed"
echo > "$closed/node"
chmod 600 "$closed/node"
as_closed=()
if ((EUID == 0)); then
  # As root every file opens: the closed node is tried as nobody, of group dialout.
  as_closed=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chgrp dialout "$closed/node" 2> /dev/null && chmod 660 "$closed/node"
fi
closed_reason="permission denied; install the udev rule 70-korvel-ft232r.rules and plug the adapter in again"
if [[ $(stat -c %G "$closed/node") != root ]]; then
  group=$(stat -c %G "$closed/node")
  closed_reason="permission denied; join group $group (sudo usermod -aG $group \$USER, then log in again) or install the udev rule 70-korvel-ft232r.rules and plug the adapter in again"
fi
no_tty() { echo "cannot use $1: not a tty; name a serial port such as /dev/ttyUSB0"; }
# run|path|--once or nothing|the line
bad_ports=(
  "missing|$out/no-such-port|--once|cannot open $out/no-such-port: no such file; waiting for it to appear"
  "closed|$closed/node|--once|cannot open $closed/node: $closed_reason"
  "file|$out/plain-file||$(no_tty "$out/plain-file")"
  "folder|$closed||$(no_tty "$closed")"
)
for case in "${bad_ports[@]}"; do
  IFS='|' read -r run path once line <<< "$case"
  as_user=()
  [[ $run == closed ]] && as_user=("${as_closed[@]}")
  past_reannouncement "port-$run" "$line" ${once:+"$once"} --port "$path"
  check "--port, $run ${once:-without --once}: the reason said once in 7 s" said_once "port-$run" "$line"
  check "--port, $run: no generic lines" lacks "port-$run" "USB adapter connection - Failed"
done

# With --once, a port that can never be an adapter ends the run at once.
# run|how the port is given|path
never_ports=(
  "file|--port|$out/plain-file"
  "folder|--port|$closed"
  "null|--port|/dev/null"
  "environment|KORVEL_PORT|$out/plain-file"
)
for case in "${never_ports[@]}"; do
  IFS='|' read -r run given path <<< "$case"
  if [[ $given == --port ]]; then
    timeout 60 "$cli" --once --no-record --port "$path" < /dev/null > "$out/once-$run.log" 2>&1
  else
    KORVEL_PORT=$path timeout 60 "$cli" --once --no-record < /dev/null > "$out/once-$run.log" 2>&1
  fi
  got=$?
  check "--once, $given $run: ends with 64 (got $got)" is "$got" 64
  check "--once, $given $run: says why and what to give" \
    grep -qxF "korvel-cli: $given: $(no_tty "$path")" "$out/once-$run.log"
done

# A missing port that appears: the update goes on.
start_serve appears
"$cli" --once --no-record --port "$out/appears-link" < /dev/null > "$out/appears.log" 2>&1 &
cli_pid[appears]=$!
pids+=($!)
wait_for_line "$out/appears.log" "no such file; waiting for it to appear" 60
sleep 1
ln -s "${port[appears]}" "$out/appears-link"
await_exit appears "${cli_pid[appears]}" 240
check "--port that appears: the update is done (got ${status[appears]})" is "${status[appears]}" 0
check "--port that appears: the count of the error, once it ended" grep -qE \
  "add \(same error [0-9]+ times\) cannot open $out/appears-link: no such file" "$out/appears.log"
stop_serve appears

# --- 2. an --adapter that is not attached ----------------------------------------------
tree=$out/tree
serve_in_tree() {  # serial
  "$sim" serve --device-tree "$tree" --serial "$1" > "$out/serve-$1.log" 2>&1 &
  pids+=($!)
  wait_for_line "$out/serve-$1.log" "^\[0\] adapter " 30 || echo "FAIL: serve $1 did not start"
}
serve_in_tree KVA
serve_in_tree KVB
KORVEL_DEVICE_TREE=$tree "$cli" --once --no-record --adapter KVZ < /dev/null > "$out/absent.log" 2>&1 &
cli_pid[absent]=$!
pids+=($!)
wait_for_line "$out/absent.log" 'no FT232R with serial KVZ; attached: KVA, KVB' 60
sleep 7
serve_in_tree KVC
wait_for_line "$out/absent.log" 'no FT232R with serial KVZ; attached: KVA, KVB, KVC' 60
kill -TERM "${cli_pid[absent]}"
await_exit absent "${cli_pid[absent]}" 60
check "--adapter not attached: the attached ones named once in 7 s" \
  said_once absent "no FT232R with serial KVZ; attached: KVA, KVB"
check "--adapter not attached: said again when a third is plugged in" \
  said_once absent "no FT232R with serial KVZ; attached: KVA, KVB, KVC"
check "--adapter not attached: no generic lines" lacks absent "USB adapter connection - Failed"

# --- 3. the adapter's serial number of a port given by its node -------------------------
serial_of() { cut -d, -f3 "$1" | tail -n 1; }
KORVEL_DEVICE_TREE=$tree timeout 300 "$cli" --once --port "$tree/dev/ttyUSB0" \
  --record "$out/by-port.csv" < /dev/null > "$out/by-port.log" 2>&1
check "--port of an FT232R: the record has its serial number" \
  is "$(serial_of "$out/by-port.csv")" KVA
KORVEL_DEVICE_TREE=$tree KORVEL_PORT=$tree/dev/ttyUSB1 timeout 300 "$cli" --once \
  --record "$out/by-env.csv" < /dev/null > "$out/by-env.log" 2>&1
check "KORVEL_PORT of an FT232R: the record has its serial number" \
  is "$(serial_of "$out/by-env.csv")" KVB
# A USB tty of cdc_acm, laid out as the kernel does: its device is the USB interface.
start_serve acm
acm=$tree/sys/devices/usb1/1-9
mkdir -p "$acm/1-9:1.0" "$tree/sys/class/tty/ttyACM0"
printf '2341\n' > "$acm/idVendor"
printf '0043\n' > "$acm/idProduct"
printf 'ACM\e[1m7\n' > "$acm/serial"
ln -s "$acm/1-9:1.0" "$tree/sys/class/tty/ttyACM0/device"
ln -s "${port[acm]}" "$tree/dev/ttyACM0"
KORVEL_DEVICE_TREE=$tree timeout 300 "$cli" --once --port "$tree/dev/ttyACM0" \
  --record "$out/acm.csv" < /dev/null > "$out/acm.log" 2>&1
check "--port of another USB tty: the record has its serial number, printable" \
  is "$(serial_of "$out/acm.csv")" 'ACM\x1B[1m7'
stop_serve acm

echo "cli-errors: $failures failed; logs in $out"
((failures == 0))
