#!/bin/bash
# korvel-cli --json against korvel-sim serve: stdout holds events only, every one of which the
# shipped schema accepts, and the diagnostics go to stderr:
#   a SOLVAN update with --once (0), a record that fails (201), a bridged unit, and the question
#   without a terminal (no, then 0);
#   --each-adapter --json with two simulated FT232Rs, one with a serial number that holds a
#   quote and escape sequences: every event names its adapter;
#   and the check itself: events that break the schema are each found.
# Every wait ends at the event it waits for; the ceilings are for a busy machine.
set -u

cli=$1
sim=$2
validate=$3
schema=$4
out=$5

mkdir -p "$out"
rm -rf "${out:?}"/*
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT
export XDG_STATE_HOME=$out/state

source "$(dirname "$0")/cli_runs.sh"
trap cleanup EXIT

valid() { "$validate" "$schema" "$@" > "$out/validate.log" 2>&1 || { cat "$out/validate.log"; return 1; }; }
is() { [[ "$1" == "$2" ]]; }
# The value of a field of the last event of a kind, as JSON: field <file> <event> <path>.
field() {
  /usr/bin/python3 -c '
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
value = [e for e in events if e["event"] == sys.argv[2]][-1]
for key in sys.argv[3].split("."):
    value = value[key]
print(json.dumps(value))' "$@"
}

declare -A port cli_pid status
start_serve() {  # start_serve <run> [serve options]...
  local run=$1
  shift
  "$sim" serve "$@" > "$out/$run-serve.log" 2>&1 &
  pids+=($!)
  wait_for_line "$out/$run-serve.log" '^/dev/' 30 || { echo "FAIL: serve for $run did not start"; exit 1; }
  port[$run]=$(grep -m 1 '^/dev/' "$out/$run-serve.log")
}
start_cli() {  # start_cli <run> [korvel-cli options]...: output into files, input empty
  local run=$1
  shift
  "$cli" --json --port "${port[$run]}" --no-record "$@" < /dev/null > "$out/$run.jsonl" 2> "$out/$run.err" &
  cli_pid[$run]=$!
  pids+=($!)
}
await_exit() {  # await_exit <run> <seconds>
  local deadline=$((SECONDS + $2))
  while kill -0 "${cli_pid[$1]}" 2> /dev/null; do
    if ((SECONDS >= deadline)); then
      kill -KILL "${cli_pid[$1]}"
      status[$1]=timeout
      return
    fi
    sleep 0.2
  done
  wait "${cli_pid[$1]}"
  status[$1]=$?
}

"$cli" --help > "$out/help.log"
check "--help tells of --json" grep -q '^  --json ' "$out/help.log"

# --- the runs, side by side ---------------------------------------------------------------
start_serve done
start_cli done --once
start_serve failed --device fail-record=7
start_cli failed --once
start_serve bridged --device H=0251,B=0230,echo=off,bridge=0231:0204:0100:2:3
start_cli bridged --once
start_serve question
start_cli question
for run in done failed bridged question; do await_exit "$run" 400; done

check "an update ends with 0 (got ${status[done]})" is "${status[done]}" 0
check "a failed record ends with 201 (got ${status[failed]})" is "${status[failed]}" 201
check "the question without a terminal ends with 0 (got ${status[question]})" is "${status[question]}" 0
for run in done failed bridged question; do
  check "$run: every line of stdout is an event the schema accepts" valid "$out/$run.jsonl"
done
for run in done failed bridged; do
  check "$run: the session's end is also said on stderr" grep -q '^korvel-cli: the session ended' "$out/$run.err"
done
check "the update's end: done, its identity, image and final level" is \
  "$(field "$out/done.jsonl" session_end result) $(field "$out/done.jsonl" session_end identity) \
$(field "$out/done.jsonl" session_end image) $(field "$out/done.jsonl" session_end final_level)" \
  '0 {"X": 1, "Y": 1, "H": "0231", "B": "0204", "S": "0100"} "SOLVAN_EN ver. 01.85" "0100"'
check "the update's progress ends at 100 % with every record" is \
  "$(field "$out/done.jsonl" progress percent) $(field "$out/done.jsonl" progress records_done)" \
  "100 $(field "$out/done.jsonl" progress records_total)"
check "the update's line events hold the success line" grep -q '"text":"Update done o.k."' "$out/done.jsonl"
check "the adapter is opened, then closed" is \
  "$(grep -o '"state":"[a-z_]*"' "$out/done.jsonl" | tr '\n' ' ')" '"state":"opened" "state":"closed" '
check "the failed record's end: 201 and what it means, no final level" is \
  "$(field "$out/failed.jsonl" session_end meaning) $(field "$out/failed.jsonl" session_end final_level)" \
  '"an image record failed" null'
check "the bridged unit passed the bridge, its identity the outer device's" is \
  "$(field "$out/bridged.jsonl" session_end bridge_pass) $(field "$out/bridged.jsonl" session_end identity.H)" \
  'true "0251"'
check "the device behind the bridge was programmed" grep -q '"event":"progress".*"percent":100,' \
  "$out/bridged.jsonl"
check "the question is a box event answered no" grep -q \
  '"event":"box",.*"caption":"Update done o.k.","text":"Update another device?","kind":"question","answer":"no"}' \
  "$out/question.jsonl"

# --- --each-adapter ------------------------------------------------------------------------
tree=$out/tree
hostile=$'KV"\e[2J\e]0;x\a'
"$sim" serve --device-tree "$tree" --serial KVA > "$out/each-a.log" 2>&1 &
pids+=($!)
"$sim" serve --device-tree "$tree" --serial "$hostile" > "$out/each-b.log" 2>&1 &
pids+=($!)
wait_for_line "$out/each-a.log" '^\[0\] adapter ' 30 && wait_for_line "$out/each-b.log" '^\[0\] adapter ' 30 ||
  { echo "FAIL: the servers of --each-adapter did not start"; exit 1; }
KORVEL_DEVICE_TREE=$tree timeout 400 "$cli" --each-adapter --once --json --no-record \
  > "$out/each.jsonl" 2> "$out/each.err"
each_status=$?
check "--each-adapter --once --json ends with 0 (got $each_status)" is "$each_status" 0
check "--each-adapter: every line is an event the schema accepts, naming its adapter" \
  valid --adapter "$out/each.jsonl"
check "--each-adapter: no escape byte reaches the output" bash -c "! grep -q $'\e' '$out/each.jsonl' '$out/each.err'"
# Named as the list shows it: cut to a list record's 15 characters, before an escape.
for adapter in '"KVA"' '"KV\"\\x1B[2J\\x1B]"'; do
  check "--each-adapter: $adapter ended its session done" grep -qF \
    "\"event\":\"session_end\",\"time\":" <(grep -F "\"adapter\":$adapter," "$out/each.jsonl" | grep -F '"result":0,')
done
# The station's own line of its end would say it a second time.
check "--each-adapter: each station's end is said once, on stderr" is \
  "$(grep -c 'korvel-cli: station for adapter KVA ended with 0: done$' "$out/each.err")/$(grep -c '^KVA: korvel-cli: the session ended' "$out/each.err")" 1/0

# --- the check of the events itself ----------------------------------------------------------
cat > "$out/bad.jsonl" << 'EOF'
{"schema":1,"event":"line","change":"add","text":"no time"}
{"schema":2,"event":"line","time":"2026-12-21T03:04:05.123Z","change":"clear"}
{"schema":1,"event":"line","time":"2026-12-21T03:04:05Z","change":"clear"}
{"schema":1,"event":"line","time":"2026-12-21T03:04:05.123Z","change":"clear","text":"x"}
{"schema":1,"event":"adapter","time":"2026-12-21T03:04:05.123Z","state":"lost"}
{"schema":1,"event":"progress","time":"2026-12-21T03:04:05.123Z","percent":101,"records_done":1,"records_total":2,"bytes_sent":3,"elapsed_ms":4,"left_ms":null}
{"schema":1,"event":"box","time":"2026-12-21T03:04:05.123Z","caption":"c","text":"t","kind":"question","answer":"maybe"}
{"schema":1,"event":"restart","time":"2026-12-21T03:04:05.123Z"}
not JSON
EOF
"$validate" "$schema" "$out/bad.jsonl" > "$out/bad.log" 2>&1
bad_status=$?
check "the check fails on events that break the schema" is "$bad_status" 1
for line in 1 2 3 4 5 6 7 8 9; do
  check "the check finds the fault of line $line" grep -q "^$out/bad.jsonl:$line: " "$out/bad.log"
done

echo "excerpts:"
for run in done failed bridged; do grep -v '"progress"\|Programming' "$out/$run.jsonl" | tail -n 3; done
((failures == 0)) || { echo "$failures failed"; exit 1; }
echo "all passed"
