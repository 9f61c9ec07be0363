#!/bin/bash
# One run of korvel-cli --each-adapter on a terminal (tmux, 120 columns) with a station for each
# way an update can end: one done, one up to date, one whose record fails, one no image fits,
# and one stopped in the middle of its image. The board's rows, the totals at the end and
# korvel-cli --report --csv on the record the stations wrote count each station's updates in
# the same categories, and agree. The three side by side go to OUT/counts.txt.
set -u
cli=$1
sim=$2
out=$3
pane=counts
source "$(dirname "$0")/cli_runs.sh"
source "$(dirname "$0")/board_runs.sh"

# Without --once, and with another device wanted after a success, every station goes on
# searching once its device is gone: each meets one device, and the run ends at the stop.
serve KVDONE
serve KVUPTO --device S=01BF
serve KVFAIL --device fail-record=5
serve KVNOSUP --device X=12,Y=345,H=0241,B=0204
tmux_ new-session -d -s counts -x 120 -y 40 \
  "env KORVEL_DEVICE_TREE=$tree XDG_STATE_HOME=$XDG_STATE_HOME $cli --each-adapter --another yes; echo EXIT=\$?; sleep 600"
ended=('^KVDONE   (done|searching) .* 1 done ' '^KVUPTO   (up to date|searching) .* 1 up to date'
  '^KVFAIL   (failed|searching) .* 1 failed' '^KVNOSUP  (not supported|searching) .* 1 not supported')
check "four stations end their updates, each in its category" wait_for_screen 300 "${ended[@]}"
serve KVSTOP
check "the fifth station programs" wait_for_screen 120 '^KVSTOP   programming '
shell=$(tmux_ display -p -t counts '#{pane_pid}')
kill -INT "$(pgrep -P "$shell" -x korvel-cli)"
check "the run ends at the stop" wait_for_screen 60 '^EXIT=1$'
screen > "$out/screen.txt"
cat "$out/screen.txt"
"$cli" --report --csv > "$out/report.csv" 2> "$out/report.err"
check "the report reads the record" test $? = 0
"$cli" --report > "$out/report.txt" 2>> "$out/report.err"
cat "$out/report.txt"

# Each station's counts as the board's last row, the totals and the report give them.
/usr/bin/python3 - "$out/screen.txt" "$out/report.csv" > "$out/counts.txt" << 'PYTHON'
import csv, re, sys

categories = ["done", "up to date", "failed", "interrupted", "not supported"]
stations = ["KVDONE", "KVUPTO", "KVFAIL", "KVNOSUP", "KVSTOP"]
screen = open(sys.argv[1], encoding="utf-8").read().splitlines()

def counted(text):
    found = {category: int(count) for count, category in
             re.findall(r"(\d+) (done|up to date|failed|interrupted|not supported)", text)}
    return [found.get(category, 0) for category in categories]

board, totals, report = {}, {}, {}
for line in screen:
    name = line.split(" ", 1)[0]
    if name in stations and line.startswith(name + "  "):
        board[name] = counted(line.split("last:")[0])  # the last row drawn wins
    match = re.match(r"korvel-cli: station (\S+): (.*)$", line)
    if match:
        totals[match.group(1)] = counted(match.group(2))
for row in csv.DictReader(open(sys.argv[2], encoding="utf-8")):
    counts = report.setdefault(row["adapter_serial"], [0] * len(categories))
    counts[categories.index(row["category"])] += int(row["updates"])

print("counts in the order: " + ", ".join(categories))
print("%-8s %-24s %-24s %s" % ("station", "board", "totals", "report"))
for name in stations:
    shown = [" ".join(map(str, counts.get(name, ["-"]))) for counts in (board, totals, report)]
    print(("%-8s %-24s %-24s %s" % (name, *shown)).rstrip())
PYTHON
cat "$out/counts.txt"
expect() {  # station, counts in the order done, up to date, failed, interrupted, not supported
  grep -qxE "$1 +$2 +$2 +$2" "$out/counts.txt"
}
check "done: on the board, in the totals and in the report" expect KVDONE "1 0 0 0 0"
check "up to date: on the board, in the totals and in the report" expect KVUPTO "0 1 0 0 0"
check "failed: on the board, in the totals and in the report" expect KVFAIL "0 0 1 0 0"
check "not supported: on the board, in the totals and in the report" expect KVNOSUP "0 0 0 0 1"
check "interrupted: on the board, in the totals and in the report" expect KVSTOP "0 0 0 1 0"
exit $((failures > 0))
