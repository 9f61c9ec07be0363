#!/bin/bash
# The built korvel against korvel-sim serve over a pseudo-terminal, in an X server of its own,
# answered with keys as an operator would:
#   1. a SOLVAN and then an ORKEMAL device are updated; Yes after the first, No after the
#      second ends korvel with 0; the device side reports flash matching for both;
#   2. the adapter is pulled out in the middle of the image: no success is ever announced,
#      korvel keeps running, and File, Exit ends it with 0;
#   3. SIGTERM in the middle of the image: 130, the update said to be interrupted, and the
#      record's line of the stopped session.
# Each run's update record goes to the output folder (--record), where its lines are checked.
# Screenshots of the window during programming and after the unplug are kept in the output
# folder. Exit 77 (skipped) without Xvfb, xdotool or ImageMagick's import.
set -u

korvel=$1
sim=$2
out=$3

for tool in Xvfb xdotool import; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log "$out"/*.csv

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Waits up to $3 seconds for a line matching $2 in file $1.
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2> /dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# Prints the id of the window named exactly $1 once it exists, waiting up to $2 seconds.
wait_for_window() {
  local deadline=$((SECONDS + $2)) id
  until id=$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1) &&
    [ -n "$id" ]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
  echo "$id"
}

press() {  # $1 window, $2 keys
  xdotool windowfocus --sync "$1" && xdotool key --clearmodifiers "$2"
}

# Answers the box $1 with the keys $2 and waits until it is gone.
answer() {
  press "$1" "$2"
  local deadline=$((SECONDS + 30))
  while xdotool search --onlyvisible --name "^Update done o.k.\$" 2> /dev/null | grep -qx "$1"; do
    ((SECONDS < deadline)) || fail "the box did not take the answer $2"
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3> "$out/display" 2> "$out/xvfb.log" &
pids+=($!)
wait_for_line "$out/display" '[0-9]' 30 || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$out/display")"

# Starts korvel-sim serve with the options given; sets serve_log, port.
start_serve() {
  serve_log=$out/$1.log
  shift
  "$sim" serve "$@" > "$serve_log" 2>&1 &
  serve_pid=$!
  pids+=($serve_pid)
  wait_for_line "$serve_log" '^/dev/' 30 || fail "korvel-sim serve did not start"
  port=$(head -n 1 "$serve_log")
}

start_korvel() {
  record=$out/$1.csv
  KORVEL_PORT=$port "$korvel" --record "$record" > "$out/$1.log" 2>&1 &
  korvel_pid=$!
  pids+=($korvel_pid)
  main_window=$(wait_for_window "  KORVEL" 60) || fail "no korvel window"
}

# The image, result and meaning of each line of the record, "a,b,c;d,e,f;...".
recorded() { tail -n +2 "$record" | cut -d, -f9-11 | tr -d '\r' | paste -sd ';'; }

stop_serve() {
  kill -TERM "$serve_pid"
  wait "$serve_pid"
  summary=$(grep '^summary:' "$serve_log") || fail "no summary from korvel-sim serve"
  echo "$summary"
}

# 1. Two updates, one after the other.
start_serve serve-two-updates --device H=0231,B=0204,S=0100 --device H=0251,B=0230,S=0100
start_korvel korvel-two-updates
wait_for_line "$serve_log" 'port opened' 60 || fail "korvel did not open $port"
# The bridge request goes unanswered three times before the programming starts; SOLVAN's
# image then takes about 17 s.
sleep 13
import -window "$main_window" "$out/korvel-programming.png"
box=$(wait_for_window "Update done o.k." 180) || fail "the SOLVAN update did not end in success"
import -window root "$out/korvel-update-done.png"
answer "$box" y
box=$(wait_for_window "Update done o.k." 240) || fail "the ORKEMAL update did not end in success"
answer "$box" Return  # No is the default answer
wait "$korvel_pid"
status=$?
[ "$status" -eq 0 ] || fail "korvel ended with $status after No"
stop_serve
[[ $summary == *" flash=match,match "* ]] || fail "flash does not match on both devices"
[[ $(head -n 1 "$record") == time,version,* ]] || fail "the record has no header"
[[ $(recorded) == "SOLVAN_EN ver. 01.85,0,done;ORKEMAL_EN ver. 01.20,0,done" ]] ||
  fail "the record holds \"$(recorded)\", not the two updates"

# 2. The adapter pulled out in the middle of the SOLVAN image.
start_serve serve-unplugged --device H=0231,B=0204,S=0100 --unplug-adapter-at-request 60
start_korvel korvel-unplugged
wait_for_line "$serve_log" 'adapter unplugged' 120 || fail "the adapter was never pulled out"
# Five failed attempts at the record, the error, the wait for the device to go and a new
# session that finds no adapter: about 12 s. No success may be announced meanwhile.
for _ in $(seq 1 75); do
  xdotool search --onlyvisible --name "^Update done o.k.\$" > /dev/null 2>&1 &&
    fail "success announced"
  kill -0 "$korvel_pid" 2> /dev/null || fail "korvel ended by itself"
  sleep 0.2
done
import -window "$main_window" "$out/korvel-adapter-unplugged.png"
# File, Exit. A busy machine may open the menu after the x has gone: then again, until
# korvel ends. A new session that has met the device by then is stopped when asked.
for _ in $(seq 1 10); do
  press "$main_window" alt+f
  sleep 1
  xdotool key x
  for _ in $(seq 1 50); do
    kill -0 "$korvel_pid" 2> /dev/null || break 2
    if question=$(xdotool search --onlyvisible --name '^KORVEL$' 2> /dev/null | head -n 1) &&
      [[ -n $question ]]; then
      answer "$question" y
      sleep 1  # the box that follows has the same title
      told=$(wait_for_window KORVEL 30) && answer "$told" Return
    fi
    sleep 0.2
  done
done
wait "$korvel_pid"
status=$?
[ "$status" -eq 0 ] || fail "korvel ended with $status after File, Exit"
stop_serve
[[ $summary != *" flash=match "* ]] || fail "flash matches after an unplugged adapter"
# The stopped new session names its image only if it had chosen one by then.
one_failure='^SOLVAN_EN ver\. 01\.85,[1-9][0-9]*,[^;]+(;(SOLVAN_EN ver\. 01\.85)?,130,interrupted: the device was not updated)?$'
[[ $(recorded) =~ $one_failure ]] || fail "the record holds \"$(recorded)\", not one failed update"

# 3. SIGTERM in the middle of the SOLVAN image: the device is found at once and its session
# takes over 20 s, so 8 s after the port opened it is well under way.
start_serve serve-stopped --device H=0231,B=0204,S=0100
start_korvel korvel-stopped
wait_for_line "$serve_log" 'port opened' 10 || fail "korvel did not open $port"
sleep 8
kill -TERM "$korvel_pid"
wait "$korvel_pid"
status=$?
[ "$status" -eq 130 ] || fail "korvel ended with $status after SIGTERM"
grep -qx 'korvel: stopped; the adapter is closed' "$out/korvel-stopped.log" ||
  fail "korvel did not say it stopped"
grep -qx 'Update interrupted: the device was not updated; program it again' \
  "$out/korvel-stopped.log" || fail "korvel did not say the update was interrupted"
stop_serve
[[ $summary == *" flash=mismatch "* ]] || fail "the flash matches although korvel was stopped"
[[ $(recorded) == "SOLVAN_EN ver. 01.85,130,interrupted: the device was not updated" ]] ||
  fail "the record holds \"$(recorded)\", not the stopped update"

echo "PASS; screenshots in $out"
