#!/bin/bash
# The time at the wire, in one table: a SOLVAN and an ORKEMAL update over a pseudo-terminal
# (korvel-bench-pty: programming time against the ideal of the same bytes, how late a reply is
# read), the system calls of one korvel-cli update against korvel-sim serve (strace -c, where
# strace is installed), and the processor share of 8 and 64 idle stations: korvel-cli on an
# adapter of its own whose device has gone (perf stat where perf may watch them, else the
# kernel's per-thread run times), and a station without an adapter. Given a Windows build
# folder too, and Wine installed, it sets korvel-cli.exe through the stand-in library beside the
# same update in the process on Linux (korvel-sim session --real-time), against the same ideal.
#   bench/wire_bench.sh BUILD [WINDOWS_BUILD]
set -u
build=$1
windows_build=${2:-}
cli=$build/cli/korvel-cli
sim=$build/sim/korvel-sim
source "$(dirname "$0")/processes.sh"

# serve <name> [options]...: korvel-sim serve in the background; sets port.
serve() {
  local log=$work/serve-$1.log
  shift
  "$sim" serve "$@" > "$log" 2>&1 &
  pids+=($!)
  local deadline=$((SECONDS + 10))
  until [[ -s $log ]]; do
    ((SECONDS < deadline)) || { echo "korvel-sim serve did not start" >&2; exit 1; }
    sleep 0.1
  done
  port=$(head -n 1 "$log")
}

row() { printf '%-44s %14s   %s\n' "$@"; }

"$build/sim/korvel-bench-pty" > "$work/pty.txt"
ratio() { sed -n "s/^$1.* ratio \([0-9.]*\);.*/\1/p" "$work/pty.txt"; }
late() { sed -n "s/^$1.* read \([0-9.]*\) ms late (median), \([0-9.]*\) ms.*/\1 \/ \2/p" "$work/pty.txt"; }

calls="strace is not installed"
if command -v strace > /dev/null; then
  serve strace
  strace -c -f -o "$work/strace.txt" "$cli" --port "$port" --once < /dev/null > /dev/null 2>&1
  calls=$(awk '$NF == "total" {print $(NF - 2)}' "$work/strace.txt")
fi

# cpu_share <pid>...: the processor share of the processes over 10 s, in % of one core (perf
# stat where perf may watch them, else the kernel's per-thread run times).
cpu_share() {
  local list
  list=$(IFS=,; echo "$*")
  if perf stat -e task-clock -x, -o "$work/perf.txt" -p "$list" -- sleep 10 2> /dev/null; then
    awk -F, '/task-clock/ {printf "%.2f", $1 / 100}' "$work/perf.txt"
  else
    ran() { cat $(for p in "$@"; do echo /proc/$p/task/*/schedstat; done) |
      awk '{t += $1} END {printf "%d", t}'; }
    local before after
    before=$(ran "$@")
    sleep 10
    after=$(ran "$@")
    awk -v ns=$((after - before)) 'BEGIN {printf "%.2f", ns / 1e8}'
  fi
}

# idle <count>: the processor share, in % of one core, of <count> stations whose device is
# up to date and has gone (the server pulls it 2 s after the session); measured over 10 s.
idle() {
  local count=$1 i stations=() servers=()
  for ((i = 0; i < count; ++i)); do
    serve "idle-$count-$i" --device H=0231,B=0204,S=01BF
    servers+=("${pids[-1]}")
    "$cli" --port "$port" < /dev/null > /dev/null 2>&1 &
    pids+=($!)
    stations+=($!)
  done
  sleep 8
  cpu_share "${stations[@]}"
  kill "${stations[@]}" "${servers[@]}" 2> /dev/null
}
idle 8 > "$work/idle-8.txt"
idle 64 > "$work/idle-64.txt"

# The processor share of korvel-cli waiting for an adapter that is not there, over 10 s.
"$cli" --adapter KVNONE01 < /dev/null > /dev/null 2>&1 &
pids+=($!)
sleep 3
no_adapter=$(cpu_share "${pids[-1]}")
kill "${pids[-1]}"

# The same SOLVAN update in the process on Linux and under Wine through the stand-in library:
# "<ratio> <ideal ms>" from the first, "<ratio>" and the stand-in's lateness from the second.
in_process="" wine_ratio="" wine_late=""
if [[ -n $windows_build ]] && command -v wine > /dev/null; then
  read -r in_process ideal < <("$sim" session --real-time 2>&1 |
    sed -n 's/.*timing SOLVAN.* ideal-ms=\([0-9.]*\) ratio=\([0-9.]*\).*/\2 \1/p')
  run=$work/wine
  mkdir -p "$run"
  cp "$windows_build/korvel-cli.exe" "$windows_build/standin/ftd2xx.dll" "$run/"
  (cd "$run" && WINEPREFIX=$work/prefix WINEDEBUG=-all env -u DISPLAY timeout 180 \
    wine korvel-cli.exe --once > out.txt 2>&1)
  WINEPREFIX=$work/prefix wineserver -w
  wine_ratio=$(tr -d '\r' < "$run/out.txt" | awk -v ideal="$ideal" '
    /Programming, please wait/ { t = substr($1, 2) + 0; if (!start) start = t }
    /\(100%\)/ { end = substr($1, 2) + 0 }
    END { if (end > start && ideal > 0) printf "%.3f", (end - start) / ideal }')
  wine_late=$(sed -n 's/^reply read late: median \([0-9.]*\) ms, 99th percentile \([0-9.]*\) ms/\1 \/ \2/p' \
    "$run/ftd2xx-standin-report.txt")
fi

row "" "measured" "target"
row "programming / ideal, SOLVAN over a pty" "$(ratio SOLVAN)" "<= 1.005"
row "programming / ideal, ORKEMAL over a pty" "$(ratio ORKEMAL)" "<= 1.005"
row "reply read late, SOLVAN (median / 99th, ms)" "$(late SOLVAN)" ""
row "reply read late, ORKEMAL (median / 99th, ms)" "$(late ORKEMAL)" ""
row "system calls of one update (korvel-cli)" "$calls" "< 50000"
row "8 idle stations (% of one core)" "$(cat "$work/idle-8.txt")" "< 2.5"
row "64 idle stations (% of one core)" "$(cat "$work/idle-64.txt")" "< 20"
row "a station without an adapter (% of one core)" "$no_adapter" ""
if [[ -n $wine_ratio ]]; then
  row "programming / ideal, SOLVAN in the process" "$in_process" ""
  row "programming / ideal, SOLVAN under Wine" "$wine_ratio" "as in the process"
  row "reply read late under Wine (median / 99th, ms)" "$wine_late" ""
fi
