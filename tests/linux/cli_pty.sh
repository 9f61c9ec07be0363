#!/bin/bash
# The built korvel-cli against korvel-sim serve over pseudo-terminals, without a display:
#   --help, --version and a bad option;
#   with its output into a pipe, one plain line per change: a SOLVAN update with --once (0,
#   the device's flash matches), the adapter pulled out mid-image (never a success; 201, said
#   of the adapter at the end and in the record) and as the identity is read (7, said so too),
#   a record that fails (201), --another no, and --another ask without a
#   terminal on the input and the port from KORVEL_PORT (No, then 0);
#   on a terminal (script(1)), the progress redrawn in place, "finishing" for the erase and the
#   final record, and the question, answered with Enter (No);
#   SIGINT and SIGTERM in mid-programming: 130 well before the image could be whole, the adapter's port closed,
#   the operator told the update was interrupted and the record's line of the stopped session
#   with it; SIGTERM in the final record: its own lines;
#   a second korvel-cli on the adapter in mid-programming: kept out and told why, while the
#   first's update ends done;
#   a record file that is a symbolic link, a FIFO or a folder: one line, nothing written
#   through it and the update done; a new record file under umask 0: its owner's alone.
# Every wait ends at the event it waits for; the ceilings are for a busy machine.
# The runs go side by side, each on a terminal of its own; logs stay in the output folder.
set -u

cli=$1
sim=$2
version=$3
out=$4

mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.err "$out"/*.fifo "$out"/*.csv
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT
# The update record of these runs stays in the output folder, not the user's.
export XDG_STATE_HOME=$out/state
rm -rf "$out/state"

source "$(dirname "$0")/cli_runs.sh"
trap cleanup EXIT

has_all() {  # has_all <file> <regex>...: every regex matches a line of the file
  local file=$1 regex
  shift
  for regex in "$@"; do grep -q -- "$regex" "$file" || return 1; done
}
has_line() { grep -aqxF -- "$2" <(sed 's/^\[[0-9]*\] //' "$out/$1.log"); }
lacks_line() { ! has_line "$@"; }
is() { [[ "$1" == "$2" ]]; }
flash_is() { [[ "${summary[$1]}" == *" flash=$2 "* ]]; }

# --- without an adapter ----------------------------------------------------------------
"$cli" --help > "$out/help.log" 2>&1
check "--help exits 0" is "$?" 0
check "--help gives the usage and the exit statuses" \
  has_all "$out/help.log" '^Usage: korvel-cli' '^  201  with --once, an image record failed$' \
  '^  2    with --once, the final record got no valid reply$' '^  64   a bad command line' '^  130  '
"$cli" --version > "$out/version.log" 2>&1
check "--version exits 0" is "$?" 0
check "--version prints \"korvel-cli $version\"" \
  is "$(cat "$out/version.log")" "korvel-cli $version"
"$cli" --another maybe > "$out/bad-option.log" 2> "$out/bad-option.err"
check "a bad option exits 64, as no session result does" is "$?" 64
check "a bad option prints the error and the hint to --help" has_all "$out/bad-option.err" \
  "^korvel-cli: --another takes yes, no or ask, not 'maybe'\$" "^Run 'korvel-cli --help'"

# --- the runs, side by side ------------------------------------------------------------
start_serve once
start_cli once --once
start_serve unplugged --unplug-adapter-at-request 60
start_cli unplugged --once
start_serve unplugged-identity --unplug-adapter-at-request 1
start_cli unplugged-identity --once
start_serve failed-record --device fail-record=7
start_cli failed-record --once
start_serve another-no
start_cli another-no --another no
start_serve ask-without-terminal
KORVEL_PORT=${port[ask-without-terminal]} start_cli ask-without-terminal
for signal in INT TERM; do
  start_serve "sig$signal"
  start_cli "sig$signal" --once --record "$out/sig$signal.csv"
done
start_serve shared
start_cli shared --once

# The final record is the only one whose failure ends the session in 2 rather than 201.
final_result() {
  "$sim" session --device "fail-record=$1" --answers no | sed -n 's/^summary:.* results=\([0-9]*\).*/\1/p'
}
low=0 high=4100
while ((high - low > 1)); do
  middle=$(((low + high) / 2))
  if [[ $(final_result "$middle") == 201 ]]; then low=$middle; else high=$middle; fi
done
start_serve final-stop --device "fail-record=$high"
start_cli final-stop --once --record "$out/final-stop.csv"

# What may stand where the record file should be.
rm -rf "$out/records" && mkdir -p "$out/records"
echo "echo hello" > "$out/records/profile"
ln -s "$out/records/profile" "$out/records/symlink.csv"
mkfifo "$out/records/fifo.csv"
mkdir "$out/records/folder.csv"
for kind in symlink fifo folder; do
  start_serve "record-$kind"
  start_cli "record-$kind" --once --record "$out/records/$kind.csv"
done
start_serve record-umask
saved_umask=$(umask)
umask 0
start_cli record-umask --once --record "$out/records/new/updates.csv"
umask "$saved_umask"

# On a terminal: script(1) gives korvel-cli one; Enter answers the question.
start_serve terminal
mkfifo "$out/terminal.fifo"
script -qefc "'$cli' --port '${port[terminal]}'" /dev/null < "$out/terminal.fifo" \
  > "$out/terminal.log" 2>&1 &
cli_pid[terminal]=$!
pids+=($!)
exec 5> "$out/terminal.fifo"

# The signals in mid-programming, past 10 %.
declare -A stopped_in_ms
for signal in INT TERM; do
  run=sig$signal
  if wait_for_line "$out/$run.log" 'live Programming, please wait \( [1-9][0-9]%\)' 240; then
    (sleep 30 && kill -KILL "${cli_pid[$run]}" 2> /dev/null) &
    watchdog=$!
    started=$(date +%s%N)
    kill "-$signal" "${cli_pid[$run]}"
    wait "${cli_pid[$run]}"
    status[$run]=$?
    stopped_in_ms[$run]=$((($(date +%s%N) - started) / 1000000))
    kill "$watchdog" 2> /dev/null
  else
    status[$run]="no programming"
  fi
done

# A second korvel-cli on the adapter of one in mid-programming: as root only the lock keeps
# it out, as a user already the first one's exclusive mode.
port[shared-second]=${port[shared]}
if wait_for_line "$out/shared.log" 'live Programming, please wait \( [1-9][0-9]%\)' 240; then
  start_cli shared-second --once
  wait_for_line "$out/shared-second.log" 'add USB adapter in use' 240
  kill -TERM "${cli_pid[shared-second]}"
  await_exit shared-second "${cli_pid[shared-second]}" 60
fi

# SIGTERM while the worker waits for the final record's reply.
if wait_for_line "$out/final-stop.log" 'live Programming, please wait \(100%\)' 240; then
  sleep 1
  kill -TERM "${cli_pid[final-stop]}"
fi

wait_for_line "$out/terminal.log" 'Update another device\? \[y/N\] ' 240 && printf '\n' >&5
exec 5>&-
records=(record-symlink record-fifo record-folder record-umask)
for run in once unplugged unplugged-identity failed-record another-no ask-without-terminal \
  terminal shared final-stop "${records[@]}"; do
  await_exit "$run" "${cli_pid[$run]}" 240
done
for run in once unplugged unplugged-identity failed-record another-no ask-without-terminal sigINT \
  sigTERM terminal shared final-stop "${records[@]}"; do
  stop_serve "$run"
done

# Every line of the output into a pipe is one change or box, stamped in milliseconds.
plain_lines_only() {
  local change='add .*|live .+|clear|box .+ \| .+ \| (error|question) -> (ok|yes|no)'
  ! grep -avE "^\[[0-9]+\] ($change)\$" "$out/$1.log" > /dev/null
}

check "--once after a success exits 0 (got ${status[once]})" is "${status[once]}" 0
check "the device side reports the flash matching" flash_is once match
check "the output into a pipe is plain stamped lines only" plain_lines_only once
check "the plain lines tell the update's steps" \
  has_line once "live Programming, please wait ( 50%)"
check "the plain lines tell the success" has_line once "add Update done o.k."
check "with --once the question is not asked" \
  lacks_line once "box Update done o.k. | Update another device? | question -> no"

check "an unplugged adapter: --once exits 201, an image record failed (got ${status[unplugged]})" \
  is "${status[unplugged]}" 201
check "an unplugged adapter: no success is announced" lacks_line unplugged "add Update done o.k."
check "an unplugged adapter: the device does not hold the image" flash_is unplugged mismatch
check "an unplugged adapter: the end says the adapter was pulled out" grep -qx \
  'korvel-cli: the session ended with 201: an image record failed: the adapter was pulled out' \
  "$out/unplugged.err"
check "an unplugged adapter: so does its line in the record, alone" \
  test "$(grep -c ',201,an image record failed: the adapter was pulled out,' "$out/state/korvel/updates.csv")" = 1
check "the adapter pulled out as the identity is read: 7 (got ${status[unplugged-identity]})" \
  is "${status[unplugged-identity]}" 7
check "the adapter pulled out as the identity is read: said at the end" grep -qx \
  'korvel-cli: the session ended with 7: identity not read: the adapter was pulled out' \
  "$out/unplugged-identity.err"

check "a failed record: --once exits 201 (got ${status[failed-record]})" \
  is "${status[failed-record]}" 201
check "a failed record: the error line is printed" \
  has_line failed-record "add Error_flash_prog_1 !!!"
check "a failed record with the adapter in place: no word of the adapter" grep -qx \
  'korvel-cli: the session ended with 201: an image record failed' "$out/failed-record.err"

check "--another no without --once exits 0 after the first success (got ${status[another-no]})" \
  is "${status[another-no]}" 0
check "--another no answers the question No" \
  has_line another-no "box Update done o.k. | Update another device? | question -> no"
check "--another no: the device side reports the flash matching" flash_is another-no match
check "ask without a terminal, on KORVEL_PORT: No, then 0 (got ${status[ask-without-terminal]})" \
  is "${status[ask-without-terminal]}" 0
check "ask without a terminal: the box line says No" \
  has_line ask-without-terminal "box Update done o.k. | Update another device? | question -> no"

for signal in INT TERM; do
  run=sig$signal
  check "SIG$signal in mid-programming exits 130 (got ${status[$run]})" is "${status[$run]}" 130
  # A second when idle; the image would need more than ten to be whole, and a busy machine
  # may take a few to schedule the exit.
  check "SIG$signal ends it in good time (${stopped_in_ms[$run]:-?} ms)" \
    test "${stopped_in_ms[$run]:-99999}" -lt 10000
  check "SIG$signal: the adapter's port was closed" grep -aq 'port closed' "$out/$run-serve.log"
  check "SIG$signal: it was stopped before the image was whole" flash_is "$run" mismatch
  check "SIG$signal: the message on stderr" \
    grep -qx 'korvel-cli: stopped; the adapter is closed' "$out/$run.err"
  check "SIG$signal: the operator is told to program the device again" \
    grep -qx 'Update interrupted: the device was not updated; program it again' "$out/$run.err"
  check "SIG$signal: the record has the stopped session" \
    grep -q ',SOLVAN_EN ver\. 01\.85,130,interrupted: the device was not updated,,no,' "$out/$run.csv"
done
check "SIGTERM in the final record exits 130 (got ${status[final-stop]})" \
  is "${status[final-stop]}" 130
check "SIGTERM in the final record: the record says the device's state is unknown" grep -q \
  ',131,stopped in the final record: whether the device holds its image is unknown,0100,' \
  "$out/final-stop.csv"
check "SIGTERM in the final record: the operator is told the device's state is unknown" \
  grep -qx 'Update stopped in the final record: whether the device holds its image is unknown; program it again' \
  "$out/final-stop.err"

for kind in symlink fifo folder; do
  run=record-$kind
  check "a record file that is a $kind: the update is done, 0 (got ${status[$run]})" \
    is "${status[$run]}" 0
  check "a record file that is a $kind: the device side reports the flash matching" \
    flash_is "$run" match
done
record_line() {  # record_line <run> <reason>: the one line korvel-cli says of its record
  is "$(grep 'update record' "$out/$1.err")" \
    "korvel: cannot write the update record $out/records/${1#record-}.csv: $2"
}
check "a symbolic link as the record file: one line says why" record_line record-symlink \
  "it is a symbolic link, which the record never follows; remove the link or name the file itself with --record FILE"
check "a FIFO as the record file: one line says why" record_line record-fifo \
  "it is not a regular file; remove it or name a regular file with --record FILE"
check "a folder as the record file: one line says why" record_line record-folder \
  "it is a folder; remove it or name a file with --record FILE"
check "nothing was written through the symbolic link" \
  is "$(cat "$out/records/profile")" "echo hello"
check "a new record file under umask 0: 0600 in a new folder 0700" \
  is "$(stat -c %a "$out/records/new/updates.csv" "$out/records/new")" $'600\n700'
check "a new record file under umask 0: header and line" \
  is "$(cut -d, -f10 "$out/records/new/updates.csv" | tr -d '\r' | tr '\n' ' ')" "result 0 "

check "a second program on the adapter is told it is in use" \
  has_line shared-second "add USB adapter in use by another program - close that program first"
check "a second program on the adapter: the first's update ends done (got ${status[shared]})" \
  is "${status[shared]}" 0
check "a second program on the adapter: the device holds the image" flash_is shared match

check "on a terminal: Enter answers No and the program exits 0 (got ${status[terminal]})" \
  is "${status[terminal]}" 0
check "on a terminal: the progress is redrawn in place with bar, time and time left" \
  grep -aqF $'\rProgramming, please wait ( 50%) [##########          ] 0:' "$out/terminal.log"
check "on a terminal: the estimate of the time left" \
  grep -aqE '\( 50%\) .* left' "$out/terminal.log"
check "on a terminal: \"finishing\" instead of a time left for the erase and the final record" \
  grep -aqE '\( 99%\) \[#+ \] [0-9]+:[0-9]{2}, finishing' "$out/terminal.log"
check "on a terminal: the question is asked" grep -aqF 'Update another device? [y/N] ' \
  "$out/terminal.log"
check "on a terminal: no plain lines" test -z "$(grep -a '^\[[0-9]*\] ' "$out/terminal.log")"
check "on a terminal: the device side reports the flash matching" flash_is terminal match

for run in once unplugged failed-record; do echo "$run: ${summary[$run]}"; done
echo "cli-pty: $failures failed; logs in $out"
((failures == 0))
