#!/bin/bash
# korvel-cli on a terminal (script(1)) against korvel-sim serve, stopped in mid-programming:
#   SIGINT: 130, the progress line ended before the lines on stderr, which share the terminal,
#   and the record's line of the stopped session;
#   SIGTERM with the terminal on hold (^S), the worker stuck in its write: 130 all the same, in
#   good time, with the stop's lines on stderr (a file here).
set -u

cli=$1
sim=$2
out=$3

mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.err "$out"/*.fifo "$out"/*.csv "$out"/*.pid
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT
export XDG_STATE_HOME=$out/state

source "$(dirname "$0")/cli_runs.sh"
trap cleanup EXIT

# start_terminal <run> <shell redirection of stderr> [korvel-cli options]...: korvel-cli on a
# terminal of its own, its input from RUN.fifo, held open on the descriptor in fifo_fd[RUN].
# script(1) ends with korvel-cli's status.
declare -A fifo_fd script_pid
start_terminal() {
  local run=$1 stderr=$2
  shift 2
  mkfifo "$out/$run.fifo"
  script -qefc "echo \$\$ > '$out/$run.pid'; exec $(printf '%q ' "$cli" --port "${port[$run]}" "$@") $stderr" \
    /dev/null < "$out/$run.fifo" > "$out/$run.log" 2>&1 &
  script_pid[$run]=$!
  pids+=($!)
  exec {fifo_fd[$run]}> "$out/$run.fifo"
  wait_for_line "$out/$run.pid" '^[0-9]+$' 30 || { echo "FAIL: $run did not start"; exit 1; }
  cli_pid[$run]=$(cat "$out/$run.pid")
}

# stop <run> <signal>: sets status[RUN] and stopped_in_ms[RUN].
declare -A stopped_in_ms
stop() {
  local started
  started=$(date +%s%N)
  kill "-$2" "${cli_pid[$1]}"
  await_exit "$1" "${script_pid[$1]}" 60
  stopped_in_ms[$1]=$((($(date +%s%N) - started) / 1000000))
}

start_serve stopped
start_terminal stopped "" --once --record "$out/stopped.csv"
start_serve held
start_terminal held "2> '$out/held.err'" --once --no-record

programming='Programming, please wait \( [1-9][0-9]%\)'
wait_for_line "$out/stopped.log" "$programming" 240 && stop stopped INT
if wait_for_line "$out/held.log" "$programming" 240; then
  printf '\x13' >&"${fifo_fd[held]}"
  # The progress is redrawn several times a second: the worker soon writes into the hold.
  sleep 3
  before=$(stat -c %s "$out/held.log")
  sleep 1
  check "the terminal on hold shows nothing more" test "$(stat -c %s "$out/held.log")" = "$before"
  stop held TERM
fi
for run in stopped held; do stop_serve "$run"; done

# The terminal's lines end in CR LF.
line_of_its_own() { grep -aqx -- "$2"$'\r' "$out/$1.log"; }

check "SIGINT on a terminal exits 130 (got ${status[stopped]:-none})" test "${status[stopped]:-}" = 130
check "SIGINT on a terminal: the progress line is ended, the stop is said on a line of its own" \
  line_of_its_own stopped 'Update interrupted: the device was not updated; program it again'
check "SIGINT on a terminal: the adapter is closed" \
  line_of_its_own stopped 'korvel-cli: stopped; the adapter is closed'
check "SIGINT on a terminal: the device does not hold the image" \
  grep -q ' flash=mismatch ' <<< "${summary[stopped]}"
check "SIGINT on a terminal: the record has the stopped session" \
  grep -q ',130,interrupted: the device was not updated,' "$out/stopped.csv"

check "SIGTERM on a terminal on hold exits 130 (got ${status[held]:-none})" test "${status[held]:-}" = 130
check "SIGTERM on a terminal on hold ends it in good time (${stopped_in_ms[held]:-?} ms)" \
  test "${stopped_in_ms[held]:-99999}" -lt 10000
check "SIGTERM on a terminal on hold: the stop is said on stderr" \
  grep -qx 'korvel-cli: stopped; the adapter is closed' "$out/held.err"

echo "cli-terminal-stop: $failures failed; logs in $out"
((failures == 0))
