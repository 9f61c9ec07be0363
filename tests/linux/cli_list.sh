#!/bin/bash
# korvel-cli --list against simulated FT232Rs (korvel-sim serve --device-tree):
#   1. two adapters, one held by a station and one with a hostile serial number (a quote,
#      a backslash, an escape sequence, a byte that is not UTF-8), come out as an aligned
#      table, with 0;
#   2. the same with --json: one object a line, each valid against its schema, the serial
#      numbers as --adapter takes them, with 0;
#   3. on a narrow terminal the description under each row, the serial number and tty whole;
#   4. no adapter: nothing on stdout, the reason on stderr, and 1;
#   5. the text A\x1B, the byte 0x1B after an A, and a serial number whose shown form passes
#      the 15 characters of a list record inside an escape: the table, --json, the adapter
#      event and session_end of a session's --json, and its record line name each alike;
#      --adapter with that name opens that adapter and no other, as does --adapter with the
#      serial number's own bytes where they read as no shown serial number; and a record with
#      a line of the form before (a backslash as it is, an escape cut) is reported all the same.
set -u
cli=$1
sim=$2
schema=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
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
serve() {  # log name, serial, more options of serve; in $KORVEL_DEVICE_TREE
  "$sim" serve --device-tree "$KORVEL_DEVICE_TREE" --serial "$2" "${@:3}" > "$work/serve-$1.log" 2>&1 &
  pids+=($!)
  wait_for_line "$work/serve-$1.log" "^\[0\] adapter " 30 || fail "korvel-sim serve did not start"
}
export KORVEL_DEVICE_TREE=$work/tree

serve held KVA
serve hostile $'Q"\\\e[2J\xff'
hostile='Q"\\\x1B[2J\xFF'  # as the adapter layer shows it: 15 characters, a record's field
# A station on KVA holds its tty: locked and open.
"$cli" --adapter KVA --another no > "$work/station.log" 2>&1 &
pids+=($!)
wait_for_line "$work/station.log" 'add USB adapter o.k.' 60 || fail "the station did not open KVA"

# 1. The table.
"$cli" --list > "$work/table.txt" 2> "$work/table.err"
status=$?
cat "$work/table.txt"
[[ $status == 0 ]] || fail "--list with two adapters ended with $status"
[[ -s $work/table.err ]] && fail "--list wrote to stderr: $(cat "$work/table.err")"
grep -q $'\e' "$work/table.txt" && fail "an escape byte reached the table"
# The columns are as wide as their longest text and two spaces.
serial_width=$((${#hostile} + 2))
port_width=$((${#work} + 19))
expected=$(printf "%-${serial_width}s%-${port_width}s%-10s%-8s%s\n" SERIAL PORT 'USB PATH' 'IN USE' DESCRIPTION \
  KVA "$work/tree/dev/ttyUSB0" 1-1 yes 'FT232R USB UART' \
  "$hostile" "$work/tree/dev/ttyUSB1" 1-2 no 'FT232R USB UART')
[[ $(cat "$work/table.txt") == "$expected" ]] ||
  fail "the table is not as expected:$(diff <(echo "$expected") "$work/table.txt")"

# 2. The JSON lines, against the schema.
"$cli" --list --json > "$work/list.jsonl"
status=$?
cat "$work/list.jsonl"
[[ $status == 0 ]] || fail "--list --json with two adapters ended with $status"
python3 - "$schema" "$work/list.jsonl" "$work/tree" "$hostile" << 'PYTHON' || fail "the JSON lines"
import json, sys
from jsonschema import Draft202012Validator, FormatChecker
schema_file, lines_file, tree, hostile = sys.argv[1:]
validator = Draft202012Validator(json.load(open(schema_file)), format_checker=FormatChecker())
events = []
for number, line in enumerate(open(lines_file, encoding="utf-8"), 1):
    event = json.loads(line)
    errors = list(validator.iter_errors(event))
    if errors:
        sys.exit(f"line {number}: {errors[0].message}")
    events.append(event)
got = [(e["serial"], e["port"], e["usb_path"], e["in_use"]) for e in events]
want = [("KVA", tree + "/dev/ttyUSB0", "1-1", True),
        (hostile, tree + "/dev/ttyUSB1", "1-2", False)]
if got != want:
    sys.exit(f"got {got}, want {want}")
if len({e["time"] for e in events}) != 1:
    sys.exit("the objects of one listing carry different times")
PYTHON
# The serial number listed is the one --adapter takes.
timeout 300 "$cli" --once --adapter "$hostile" > "$work/hostile.log" 2>&1
grep -q 'add Update done o.k.' "$work/hostile.log" ||
  fail "--adapter with the listed serial number did not update: $(tail -3 "$work/hostile.log")"

# 3. On a terminal 40 columns wide.
script -qec "stty cols 40; '$cli' --list" /dev/null > "$work/narrow.txt"
status=$?
[[ $status == 0 ]] || fail "--list on a terminal ended with $status"
# The tty alone is wider than the terminal: each row keeps the serial number and the tty whole
# for the terminal to wrap, and the description goes under it, wrapped within the width.
narrow=$(tr -d '\r' < "$work/narrow.txt")
cat <<< "$narrow"
grep -qE "^KVA +$work/tree/dev/ttyUSB0 +1-1 +(yes|no)$" <<< "$narrow" ||
  fail "on a terminal 40 columns wide the row of KVA lost its serial number or tty"
[[ $(grep -cx '    FT232R USB UART' <<< "$narrow") == 2 ]] ||
  fail "on a terminal 40 columns wide the descriptions are not under their rows"

# 4. No adapter.
KORVEL_DEVICE_TREE=$work/empty "$cli" --list > "$work/none.txt" 2> "$work/none.err"
status=$?
[[ $status == 1 ]] || fail "--list without an adapter ended with $status"
[[ -s $work/none.txt ]] && fail "--list without an adapter wrote to stdout"
grep -q '^korvel-cli: no FT232R adapter attached; plug one in' "$work/none.err" || fail "no reason given"
KORVEL_DEVICE_TREE=$work/empty "$cli" --list --json > "$work/none.jsonl" 2> /dev/null
status=$?
[[ $status == 1 && ! -s $work/none.jsonl ]] || fail "--list --json without an adapter: $status"

# 5. Serial numbers named alike everywhere.
export KORVEL_DEVICE_TREE=$work/alike
# Devices that no image fits: a session reads the identity, records its line and ends. A
# device is pulled out at the session's end, and the next goes in: one for each session.
raw=('A\x1B' $'A\e' $'AB\rCD\vE\x01')
shown=('A\\x1B' 'A\x1B' 'AB\x0DCD\x0BE')
unfit=X=12,Y=345,H=0241,B=0204
for i in "${!raw[@]}"; do serve "alike$i" "${raw[$i]}" --device $unfit --device $unfit; done

"$cli" --list > "$work/alike.txt" || fail "--list ended with $?"
"$cli" --list --json > "$work/alike.jsonl" || fail "--list --json ended with $?"
cat "$work/alike.txt"
for i in "${!raw[@]}"; do
  tty=$KORVEL_DEVICE_TREE/dev/ttyUSB$i
  [[ $(awk -v tty="$tty" '$2 == tty { print $1 }' "$work/alike.txt") == "${shown[$i]}" ]] ||
    fail "the table does not show ${shown[$i]} at $tty"
  listed=$(python3 -c 'import json, sys
print(*[e["serial"] for e in map(json.loads, open(sys.argv[1])) if e["port"] == sys.argv[2]])' \
    "$work/alike.jsonl" "$tty")
  [[ $listed == "${shown[$i]}" ]] || fail "--list --json shows $listed at $tty, not ${shown[$i]}"
done

opened_count() { grep -c 'port opened' "$work/serve-alike$1.log"; }
# run NAME ADAPTER INDEX: --adapter ADAPTER opens adapter INDEX alone, and its events and its
# record line name it as the list does.
run() {
  local before=() i
  for i in "${!raw[@]}"; do before[i]=$(opened_count "$i"); done
  timeout 300 "$cli" --once --json --adapter "$2" --record "$work/$1.csv" \
    > "$work/$1.jsonl" 2> "$work/$1.err" < /dev/null
  for i in "${!raw[@]}"; do
    local more=$(($(opened_count "$i") - before[i]))
    [[ $i == "$3" ]] && ((more >= 1)) && continue
    [[ $i != "$3" ]] && ((more == 0)) && continue
    fail "$1: --adapter ${2@Q} opened adapter $i $more times: $(tail -3 "$work/$1.err")"
  done
  local why="$1: ${shown[$3]} not named alike"
  python3 - "$work/$1.jsonl" "$work/$1.csv" "${shown[$3]}" << 'PYTHON' || fail "$why: $(tail -3 "$work/$1.err")"
import csv, json, sys
events_file, record_file, shown = sys.argv[1:]
events = [json.loads(line) for line in open(events_file)]
opened = [e["serial"] for e in events if e["event"] == "adapter" and e["state"] == "opened"]
ends = [e["adapter_serial"] for e in events if e["event"] == "session_end"]
rows = list(csv.DictReader(open(record_file, newline="")))
named = {"adapter event": opened, "session_end": ends, "record": [r["adapter_serial"] for r in rows]}
for where, serials in named.items():
    if serials != [shown]:
        sys.exit(f"{where}: {serials}, the list: {shown!r}")
PYTHON
}
for i in "${!raw[@]}"; do run "listed$i" "${shown[$i]}" "$i"; done
# Bytes that read as no shown serial number are the serial number's own.
run raw1 $'A\e' 1
run raw2 $'AB\rCD\vE\x01' 2

# A line of the form before beside the new ones: both read, each its own adapter.
record=$work/report.csv
cat "$work/listed2.csv" > "$record"
tail -n 1 "$work/listed2.csv" | sed 's/^\([^,]*,[^,]*,\)[^,]*,/\1AB\\x0DCD\\x0BE\\x,/' >> "$record"
"$cli" --report --record "$record" > "$work/report.txt" 2>&1 || fail "--report ended with $?"
grep -q '^  AB\\x0DCD\\x0BE  ' "$work/report.txt" && grep -q '^  AB\\x0DCD\\x0BE\\x  ' "$work/report.txt" ||
  fail "--report: $(cat "$work/report.txt")"
echo "listed"
exit 0
