#!/bin/bash
# korvel-cli --each-adapter on a terminal 50 columns wide (tmux): three simulated FT232Rs, one
# with a device no image fits, one updated to the end and one plugged in later that is still
# programming, show as one row each, redrawn in place and fitted to the width (the bar left
# out for the counts), with the lines that matter above them and no percent steps; narrowed to
# 30 columns the board follows; at the end the totals per station come below it. The screens
# go to OUT/board-*.txt.
set -u
cli=$1
sim=$2
out=$3
pane=board
source "$(dirname "$0")/cli_runs.sh"
source "$(dirname "$0")/board_runs.sh"

# The board: the last lines on the screen, one per station.
board_rows() { screen | grep -E "$board_row" | tail -n 3; }
rows_fit() {  # width
  local rows
  rows=$(screen | grep -E "$board_row")
  [[ $(wc -l <<< "$rows") == 3 ]] || return 1
  ! awk -v width="$1" 'length($0) >= width { bad = 1 } END { exit !bad }' <<< "$rows"
}

serve KVUNSUP1 --device X=12,Y=345,H=0241,B=0204
serve KVDONE02
tmux_ new-session -d -s board -x 50 -y 24 \
  "env KORVEL_DEVICE_TREE=$tree XDG_STATE_HOME=$XDG_STATE_HOME $cli --each-adapter --once; echo EXIT=\$?; sleep 600"
check "the board shows the unsupported device and the update under way" \
  wait_for_screen 240 '^KVUNSUP1  not supported ' '^KVDONE02  programming '
# Plugged in while the other is programming, so that the program has not ended.
serve KVPROG03
if wait_for_screen 300 '^KVUNSUP1  not supported ' '^KVDONE02  done ' \
  '^KVPROG03  programming +[0-9]+%  0 done 0 failed$'; then
  screen > "$out/board-50.txt"
  echo "PASS: three stations in three states"
else
  screen > "$out/board-50.txt"
  echo "FAIL: three stations in three states"
  failures=$((failures + 1))
fi
cat "$out/board-50.txt"
shown=$(cat "$out/board-50.txt")
check "one row per station, each within 50 columns" rows_fit 50
check "the rows are the last lines, in the order the stations started" \
  test "$(board_rows | cut -d' ' -f1 | tr '\n' ' ')" == "KVUNSUP1 KVDONE02 KVPROG03 "
check "no percent step nor spinner frame scrolls" \
  bash -c '! grep -qE "Programming, please wait|Reconnect device" <<< "$1"' _ "$shown"
check "the identity and the image scroll, after the serial number" \
  grep -qx 'KVPROG03: SOLVAN_EN ver. 01.85' <<< "$shown"
check "the unsupported-device list wraps between words" \
  grep -qx '  SOLVAN_EN (H:0231), SOLVAN_CZ (H:0232),' <<< "$shown"

tmux_ resize-window -t board -x 30
# Redrawn at once, at the news of the new size.
check "narrowed to 30 columns, the board follows" \
  wait_for_screen 60 '^KVPROG03 +(programming|final record|done)'
sleep 2
screen > "$out/board-30.txt"
cat "$out/board-30.txt"
check "one row per station, each within 30 columns" rows_fit 30
tmux_ resize-window -t board -x 50

check "the program ends once the last station has" wait_for_screen 300 '^EXIT=1$'
screen > "$out/board-end.txt"
cat "$out/board-end.txt"
ended=$(tr '\n' ' ' < "$out/board-end.txt")
for totals in 'KVUNSUP1: 0 done, 0 up to date, 0 failed, 0 interrupted, 1 not supported' \
  'KVDONE02: 1 done, 0 up to date, 0 failed, 0 interrupted, 0 not supported' \
  'KVPROG03: 1 done, 0 up to date, 0 failed, 0 interrupted, 0 not supported'; do
  check "the totals of station ${totals%%:*}" grep -qF "korvel-cli: station $totals" <<< "$ended"
done
exit $((failures > 0))
