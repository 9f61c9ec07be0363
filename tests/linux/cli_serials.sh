#!/bin/bash
# A serial number shown alike everywhere, against simulated FT232Rs (korvel-sim serve
# --device-tree): the text A\x1B, the byte 0x1B after an A, and a serial number whose shown
# form passes the 15 characters of a list record inside an escape. For each, --list (table and
# --json), the adapter event and the session_end of --json, and the record line name it
# alike; --adapter with that name opens that adapter and no other, and so does --adapter with
# the serial number's own bytes where they read as no shown serial number. A record with a
# line of the form before (a backslash as it is, an escape cut) is reported all the same.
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
export XDG_STATE_HOME=$work/state
export KORVEL_DEVICE_TREE=$work/tree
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

# Devices that no image fits: a session reads the identity, records its line and ends. A
# device is pulled out at the session's end, and the next goes in: one for each session.
raw=('A\x1B' $'A\e' $'AB\rCD\vE\x01')
shown=('A\\x1B' 'A\x1B' 'AB\x0DCD\x0BE')
unfit=X=12,Y=345,H=0241,B=0204
for i in "${!raw[@]}"; do
  "$sim" serve --device-tree "$work/tree" --serial "${raw[$i]}" --device $unfit --device $unfit \
    > "$work/serve$i.log" 2>&1 &
  pids+=($!)
  wait_for_line "$work/serve$i.log" "^\[0\] adapter " 30 || fail "korvel-sim serve $i did not start"
done

"$cli" --list > "$work/table.txt" || fail "--list ended with $?"
"$cli" --list --json > "$work/list.jsonl" || fail "--list --json ended with $?"
cat "$work/table.txt"
for i in "${!raw[@]}"; do
  tty=$work/tree/dev/ttyUSB$i
  [[ $(awk -v tty="$tty" '$2 == tty { print $1 }' "$work/table.txt") == "${shown[$i]}" ]] ||
    fail "the table does not show ${shown[$i]} at $tty"
  listed=$(python3 -c 'import json, sys
print(*[e["serial"] for e in map(json.loads, open(sys.argv[1])) if e["port"] == sys.argv[2]])' \
    "$work/list.jsonl" "$tty")
  [[ $listed == "${shown[$i]}" ]] || fail "--list --json shows $listed at $tty, not ${shown[$i]}"
done

opened_count() { grep -c 'port opened' "$work/serve$1.log"; }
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
echo "serial numbers named alike"
exit 0
