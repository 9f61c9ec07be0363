#!/bin/bash
# korvel-cli --each-adapter on a terminal (tmux) resized while its stations program: from 200
# columns to 50, to 30 and back to 200. At each width the board is drawn again over its old
# rows, which leave nothing behind on the screen nor in the terminal's history (each station
# has one row in all of it), and its rows fit: at 50 they keep the counts, at 30 the serial
# number, the state and the percentage. The screens go to OUT/resize-*.txt.
set -u
cli=$1
sim=$2
out=$3
pane=resize
source "$(dirname "$0")/cli_runs.sh"
source "$(dirname "$0")/board_runs.sh"

# The screen and every line above it that scrolled off; a line the terminal wrapped joined,
# and spaces at the ends of lines kept.
everything() { tmux_ capture-pane -p -J -S - -t "$pane"; }
# Each station has one row in all of it, and no piece of a row is left elsewhere.
one_row_each() {
  local all rows
  all=$(everything)
  rows=$(grep -E "$board_row" <<< "$all")
  [[ $(wc -l <<< "$rows") == 3 && $(cut -d' ' -f1 <<< "$rows" | sort -u | wc -l) == 3 ]] ||
    return 1
  ! grep -vE "$board_row" <<< "$all" | grep -qE '[0-9]+% |[0-9] (done|failed)( |$)|[0-9][df]( |$)|#{3}'
}
rows_within() {  # width
  ! grep -E "$board_row" <<< "$(screen)" | sed 's/ *$//' |
    awk -v width="$1" 'length($0) >= width { bad = 1 } END { exit !bad }'
}
capture() {  # name
  screen > "$out/resize-$1.txt"
  echo "--- $1"
  cat "$out/resize-$1.txt"
}

serve KVUNSUP1 --device X=12,Y=345,H=0241,B=0204
serve KVPROG02
serve KVPROG03
tmux_ new-session -d -s "$pane" -x 200 -y 30 \
  "env KORVEL_DEVICE_TREE=$tree XDG_STATE_HOME=$XDG_STATE_HOME $cli --each-adapter --once; echo EXIT=\$?; sleep 600"
programming_with_bar='programming \[#* *\] +[0-9]+% [0-9]:[0-9]{2} left  0 done 0 failed *$'
check "at 200 columns the stations program, each with its bar, time left and counts" \
  wait_for_screen 300 "^KVPROG02  $programming_with_bar" "^KVPROG03  $programming_with_bar" \
  '^KVUNSUP1  not supported  0 done 0 failed 1 not supported *$'
capture 200

tmux_ resize-window -t "$pane" -x 50
check "narrowed to 50 in mid-update, the rows keep state, percentage and counts" \
  wait_for_screen 60 '^KVPROG02  programming +[0-9]+%  0 done 0 failed *$' \
  '^KVPROG03  programming +[0-9]+%  0 done 0 failed *$' '^KVUNSUP1  not supported  0d 0f 1n *$'
capture 50
check "at 50 columns each row fits" rows_within 50
check "at 50 columns nothing is left of the old rows" one_row_each

tmux_ resize-window -t "$pane" -x 30
check "narrowed to 30, each row names its station, the state and the percentage" \
  wait_for_screen 60 '^KVPROG02 programming +[0-9]+% *$' '^KVPROG03 programming +[0-9]+% *$' \
  '^KVUNSUP1 not supported *$'
capture 30
check "at 30 columns each row fits" rows_within 30
check "at 30 columns nothing is left of the old rows" one_row_each

tmux_ resize-window -t "$pane" -x 200
check "widened to 200 again, the bars come back" \
  wait_for_screen 60 "^KVPROG0[23]  (programming \[|final record|done )"
capture widened
check "widened, nothing is left of the narrow rows" one_row_each

check "the program ends once the last station has" wait_for_screen 300 '^EXIT=1$'
capture end
check "at the end, too, one row for each station" one_row_each
check "each station's end is said by korvel-cli --each-adapter alone" \
  bash -c '! grep -q "the session ended with" <<< "$1"' _ "$(everything)"
exit $((failures > 0))
