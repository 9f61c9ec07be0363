#!/bin/bash
# The time left that korvel-cli estimates, against the real time: a SOLVAN update in real time,
# korvel-cli --json against korvel-sim serve on a pseudo-terminal. The estimate at 10 %, 50 %
# and 90 % is within 10 % of the time from then to the session's end, the erase and the final
# record are said as finishing, and no progress text is written but the 102 of the run. The
# rate the estimate follows is measured in the run, so a busy machine makes the run slower, not
# the estimate wrong; only a rate that changes within the run does, and by as much as it
# changed, which the check allows on top.
# The figures are printed, and stay in the output folder (estimate.txt).
set -u

cli=$1
sim=$2
out=$3

mkdir -p "$out"
rm -rf "${out:?}"/*
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT

source "$(dirname "$0")/cli_runs.sh"
trap cleanup EXIT

start_serve solvan
"$cli" --json --once --no-record --port "${port[solvan]}" < /dev/null > "$out/solvan.jsonl" \
  2> "$out/solvan.err" &
cli_pid[solvan]=$!
pids+=($!)
await_exit solvan "${cli_pid[solvan]}" 240
check "the update ends done (got ${status[solvan]})" test "${status[solvan]}" = 0

# One line per percentage: the estimate, the real time left, and the turnaround of the link
# (the time of an exchange beyond its frame) before the estimate and after it.
/usr/bin/python3 - "$out/solvan.jsonl" > "$out/estimate.txt" << 'PYTHON'
import datetime, json, sys

events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
def ms(event):
    time = datetime.datetime.strptime(event["time"], "%Y-%m-%dT%H:%M:%S.%f%z")
    return time.timestamp() * 1000
progress = [e for e in events if e["event"] == "progress"]
end = ms([e for e in events if e["event"] == "session_end"][-1])
# 8N1 at 38400 baud; each progress event comes after its record's reply.
BYTE_MS = 10000 / 38400
def turnaround(first, last):
    requests = last["records_done"] - first["records_done"]
    link = ms(last) - ms(first) - BYTE_MS * (last["bytes_sent"] - first["bytes_sent"])
    return link / requests
writes_end = [e for e in progress if e["percent"] == 99][0]
for percent in (10, 50, 90):
    at = [e for e in progress if e["percent"] == percent][0]
    half = [e for e in progress if e["records_done"] * 2 <= at["records_done"]][-1]
    print(percent, at["left_ms"], round(end - ms(at)),
          round(turnaround(half, at), 1), round(turnaround(at, writes_end), 1))
print("finishing", " ".join(str(e["percent"]) for e in progress if e["finishing"]))
print("texts", len(progress))
PYTHON
cat "$out/estimate.txt"

# Within 10 % of the real time left, plus the share of it that the link's change of pace after
# the estimate accounts for: the exchanges still ahead at the turnaround measured after it
# instead of before.
within() {  # within <percent>
  local line
  line=$(grep "^$1 " "$out/estimate.txt") || return 1
  read -r _ estimate real before after <<< "$line"
  local records_left
  records_left=$((227 * (100 - $1) / 100))
  awk -v e="$estimate" -v r="$real" -v b="$before" -v a="$after" -v n="$records_left" 'BEGIN {
    drift = (a > b ? a - b : b - a) * n
    exit !((e > r ? e - r : r - e) <= 0.1 * r + drift) }'
}
for percent in 10 50 90; do
  check "the estimate at $percent % is within 10 % of the real time left: $(grep "^$percent " "$out/estimate.txt" | awk '{ printf "%s ms estimated, %s ms real", $2, $3 }')" \
    within "$percent"
done
check "finishing from the record ahead of the erase on: at 99 % and 100 % only" \
  grep -qx 'finishing 99 100' "$out/estimate.txt"
check "a progress text for each percentage and the first 0 %: 102" \
  grep -qx 'texts 102' "$out/estimate.txt"
stop_serve solvan
exit $((failures > 0))
