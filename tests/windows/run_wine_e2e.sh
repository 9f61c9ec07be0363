#!/usr/bin/env bash
# End-to-end test of korvel.exe under Wine in a virtual display, and of korvel-cli.exe
# without one, with the stand-in ftd2xx.dll serving a simulated adapter and SOLVAN device.
#
#   tests/windows/run_wine_e2e.sh <cross build folder>
#
# The build folder must hold korvel.exe, korvel-cli.exe, standin/ftd2xx.dll and
# standin-without-close/ftd2xx.dll. Screenshots, logs and the stand-in's reports go to
# <build>/wine-e2e/; the Wine prefix is kept in <build>/wine-prefix between runs.
#
# Five runs: a complete update answered with Return (No is preselected) that writes its
# update record to the file given by --record, a run without the vendor's library and one
# with a library that lacks FT_Close (each says so in a box and ends with 3), an update cut
# short by closing the window, and an up-to-date device on the adapter given by --adapter
# (named in the title) whose session goes to the default record file in %LOCALAPPDATA%;
# before them, runs without a display show the program's timer resolution calls and its
# power-throttling opt-out in Wine's relay trace, and its answer to an unknown option. korvel-cli.exe then runs updates without a display,
# one of them sending its record line to a throw-away PostgreSQL server (skipped where the
# server's programs are missing); its runs include --json, whose lines are checked against the
# event schema. Every wait is bounded.
set -u

build=$(cd "${1:?usage: $0 <cross build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
source "$here/../record_db/pg_server.sh"
out="$build/wine-e2e"
export WINEPREFIX="$build/wine-prefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG="${WINEDEBUG:-fixme-all}"

passed=0
failed=0
check() {  # check <description> <command>...
  local what=$1
  shift
  if "$@"; then
    echo "PASS: $what"
    passed=$((passed + 1))
  else
    echo "FAIL: $what"
    failed=$((failed + 1))
  fi
}

# wait_until <seconds> <command>...: polls every 0.2 s; false when time runs out.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# Only mapped windows count: Wine names a window before the window manager has it.
window_exists() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
window_gone() { ! window_exists "$1"; }
first_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
screenshot() { import -window root "$out/$1.png"; }

report_value() {  # report_value <run folder> <key>: the value of "key: value" in the report
  sed -n "s/^$2: //p" "$1/ftd2xx-standin-report.txt" 2>/dev/null
}
requests_at_least() {
  local heard
  heard=$(report_value "$1" requests)
  ((${heard:-0} >= $2))
}
report_says() { [[ "$(report_value "$1" "$2")" == "$3" ]]; }

# --- the program's imports and size ---------------------------------------------------
rm -rf "$out"
mkdir -p "$out"
exe="$build/korvel.exe"
cli_exe="$build/korvel-cli.exe"
imports_of() {  # imports_of <program>: its DLL names in lower case, sorted, space-separated
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]' |
    sort | paste -sd ' '
}
for program in "$exe" "$cli_exe"; do
  echo "$(basename "$program"): $(stat -c %s "$program") bytes; imports: $(imports_of "$program")"
done
# winmm.dll gives the pauses their 1 ms timer resolution, odbc32.dll reaches the record's
# database; ftd2xx.dll is loaded at run time.
check "korvel.exe imports Windows' own GDI32, KERNEL32, msvcrt, ODBC32, USER32 and WINMM only" \
  test "$(imports_of "$exe")" = "gdi32.dll kernel32.dll msvcrt.dll odbc32.dll user32.dll winmm.dll"
check "korvel-cli.exe imports Windows' own KERNEL32, msvcrt, ODBC32 and WINMM only" \
  test "$(imports_of "$cli_exe")" = "kernel32.dll msvcrt.dll odbc32.dll winmm.dll"

# --- the Wine prefix, made before any display exists ------------------------------------
if [[ ! -f "$WINEPREFIX/.korvel-prefix-ready" ]]; then
  rm -rf "$WINEPREFIX"
  env -u DISPLAY timeout 300 wineboot -i >"$out/wineboot.log" 2>&1
  timeout 120 wineserver -w
  # Debian's Wine finds its own fonts only inside the prefix.
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  touch "$WINEPREFIX/.korvel-prefix-ready"
fi

# --- the timer resolution, in a run whose window cannot be made (no display) -------------
# relay_trace <log> <program> [argument]...: Wine's relay trace of a run without a display
relay_trace() {
  local log=$1
  shift
  (cd "$out" && env -u DISPLAY WINEDEBUG=+relay timeout 60 wine "$@" >"$log" 2>&1)
  timeout 120 wineserver -w
}
# winmm_calls <log>: the calls into winmm.dll in the trace, in order
winmm_calls() {
  sed -n 's/^[0-9a-f]*:Call winmm\.\([A-Za-z]*([0-9a-f]*)\).*/\1/p' "$1" | paste -sd ' '
}
# throttling_calls <log>: the calls of SetProcessInformation, found by name in kernel32, with
# the process, the information class and the size; the pointer to the state varies
throttling_calls() {
  sed -n 's/^[0-9a-f]*:Call KERNEL32\.SetProcessInformation(\([0-9a-f]*,[0-9a-f]*\),[0-9a-f]*,\([0-9a-f]*\)).*/\1,\2/p' \
    "$1" | paste -sd ' '
}
# The current process (-1), ProcessPowerThrottling (4) and the 12 bytes of its state: Wine
# has the call as a stub that fails, and the program goes on without it.
power_throttling_call="ffffffffffffffff,00000004,0000000c"
relay_trace "$out/korvel-relay.log" "$exe"
calls=$(winmm_calls "$out/korvel-relay.log")
check "korvel.exe asks for 1 ms timer resolution at start and gives it back at exit (got $calls)" \
  test "$calls" = "timeBeginPeriod(00000001) timeEndPeriod(00000001)"
calls=$(throttling_calls "$out/korvel-relay.log")
check "korvel.exe asks that power throttling not ignore its timer resolution (got $calls)" \
  test "$calls" = "$power_throttling_call"

# --- an unknown option: the error, the hint to --help and exit code 64, before any window ---
(cd "$out" && env -u DISPLAY timeout 60 wine "$exe" --bogus >"$out/bogus.log" 2>&1)
code=$?
timeout 120 wineserver -w
check "an unknown option ends korvel.exe with exit code 64 (got $code)" test "$code" = 64
check "an unknown option is named, with the hint to --help" grep -qF \
  "korvel.exe: The following argument was not expected: --bogus" "$out/bogus.log"
check "the hint names korvel.exe --help" grep -qF "Run 'korvel.exe --help'" "$out/bogus.log"

# --- the virtual display and a window manager ------------------------------------------
started=()
cleanup() {
  timeout 30 wineserver -k >/dev/null 2>&1
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null; done
  pg_remove
}
trap cleanup EXIT

exec 3>"$out/display-number"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
started+=($!)
exec 3>&-
display_known() { [[ -s "$out/display-number" ]]; }
if ! wait_until 60 display_known; then
  echo "FAIL: Xvfb did not start"
  exit 1
fi
DISPLAY=":$(cat "$out/display-number")"
export DISPLAY
openbox >"$out/openbox.log" 2>&1 &
started+=($!)
manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
if ! wait_until 60 manager_running; then
  echo "FAIL: openbox did not start"
  exit 1
fi

# --- running korvel.exe ------------------------------------------------------------------
program_pid=
program_running() { [[ -n "$program_pid" ]] && kill -0 "$program_pid" 2>/dev/null; }
# start_program <run folder> [argument]...; a program left over by a failed run goes
start_program() {
  local run=$1
  shift
  if program_running; then
    kill "$program_pid"
    timeout 30 wineserver -k >/dev/null 2>&1
  fi
  (cd "$run" && exec wine korvel.exe "$@" >"$run/wine.log" 2>&1) &
  program_pid=$!
}
program_ended() { ! program_running; }
# Sets code to the program's exit code once it has ended within <seconds>, else to
# "timeout". Not for a subshell: only this shell can wait for the program.
await_exit() {
  if wait_until "$1" program_ended; then
    wait "$program_pid"
    code=$?
  else
    kill "$program_pid" 2>/dev/null
    timeout 30 wineserver -k >/dev/null 2>&1
    code=timeout
  fi
}

new_run() {  # new_run <name> [stand-in folder]: a folder with korvel.exe and its library
  local run="$out/$1"
  mkdir -p "$run"
  cp "$exe" "$run/"
  if [[ $# -ge 2 ]]; then cp "$build/$2/ftd2xx.dll" "$run/"; fi
  echo "$run"
}

# The update record's lines, and the default record file inside the Wine prefix.
record_lines() { tail -n +2 "$1" 2>/dev/null | tr -d '\r'; }
record_header_is_first() { head -n 1 "$1" 2>/dev/null | grep -q '^time,version,'; }
default_record() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/KORVEL/updates.csv'; }
default_record_has_line() { [[ -n "$(record_lines "$(default_record)")" ]]; }
find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/KORVEL' -type d -exec rm -rf {} +

main_title='^  KORVEL$'
about_title='^About KORVEL$'
question_title='^Update done o\.k\.$'

activate_window() {  # activate_window <title>
  local window
  window=$(first_window "$1")
  [[ -n "$window" ]] && timeout 15 xdotool windowactivate --sync "$window" >/dev/null 2>&1
}
activate_main_window() { wait_until 30 activate_window "$main_title"; }

# press_for_window <key> <title>: presses <key> until the window appears, at most three
# times: a key that Wine receives while it is still taking the focus can be lost.
press_for_window() {
  local press
  for press in 1 2 3; do
    xdotool key --clearmodifiers "$1"
    wait_until 15 window_exists "$2" && return 0
    echo "note: no window \"$2\" after pressing $1 ($press)"
  done
  return 1
}

open_and_close_about() {  # open_and_close_about <key>: the box opens on <key>, Esc closes it
  activate_main_window &&
    press_for_window "$1" "$about_title" &&
    { [[ -f "$out/about.png" ]] || screenshot about; } &&
    xdotool key Escape &&
    wait_until 30 window_gone "$about_title"
}

window_geometry() {  # "x y width height" of the main window
  xdotool getwindowgeometry --shell "$(first_window "$main_title")" |
    sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=//p' | paste -sd ' '
}
geometry_is() { [[ "$(window_geometry)" == "$1" ]]; }
arrows_move_by_one_pixel() {
  local x y width height
  read -r x y width height <<<"$(window_geometry)"
  activate_main_window &&
    xdotool key Right Down &&
    wait_until 20 geometry_is "$((x + 1)) $((y + 1)) $width $height" &&
    xdotool key Left Up &&
    wait_until 20 geometry_is "$x $y $width $height"
}

# 1. A complete update of a SOLVAN device, answered with Return, recorded in a folder that
# the program makes.
run=$(new_run update standin)
printf 'H 0x0231\nB 0x0204\nS 0x0100\nX 12\nY 345\necho 1\n' >"$run/ftd2xx-standin.txt"
start_program "$run" --record 'records\updates.csv'
check "the main window appears with the title \"  KORVEL\"" \
  wait_until 60 window_exists "$main_title"
check "Alt+? opens \"About KORVEL\" and Esc closes it" open_and_close_about alt+question
check "Alt+/ opens \"About KORVEL\" and Esc closes it" open_and_close_about alt+slash
check "the device is being programmed" wait_until 120 requests_at_least "$run" 100
screenshot programming
check "\"Update another device?\" comes once the update is done" \
  wait_until 180 window_exists "$question_title"
screenshot question
check "the device's flash holds the SOLVAN_EN image" report_says "$run" flash match
check "the link ran at 38400 baud (0x9600)" report_says "$run" baud 0x9600
check "the adapter was closed before the question" report_says "$run" closes 1
# The question's window has the focus; Return takes the preselected button, which must be
# No: Yes would start a new session and the program would not end.
wait_until 30 activate_window "$question_title"
xdotool key Return
await_exit 60
check "Return answers No and the program ends with exit code 0 (got $code)" test "$code" = 0
record="$run/records/updates.csv"
check "the update record given by --record starts with its header" record_header_is_first "$record"
# From the adapter's serial number to the bridge pass; the time and the duration vary.
recorded=$(record_lines "$record" | cut -d, -f3-13)
check "the update record holds the one update (got \"$recorded\")" test "$recorded" = \
  "KV000001,12,345,0231,0204,0100,SOLVAN_EN ver. 01.85,0,done,0100,no"
check "with --record the default record file stays untouched" test -z "$(default_record)"

# 2. No vendor library, and 3. one that lacks FT_Close, of which nothing is used: a box
# names the library and its driver package, before any main window, and OK ends the
# program with 3, as korvel-cli.exe ends. The box's text is read in a relay trace of that
# one call.
box_title='^KORVEL$'
relay_only() {  # relay_only <function>: +relay traces only it, until relay_all
  wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$1" /f >/dev/null 2>&1
}
relay_all() {
  wine reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1
}
relay_only user32.MessageBoxA
library_box_said() {
  grep -qF 'Call user32.MessageBoxA(00000000,' "$1/wine.log" &&
    grep -F 'Call user32.MessageBoxA(00000000,' "$1/wine.log" | grep -qF \
      "\"ftd2xx.dll is missing or incomplete. It comes with the adapter's driver package from its vendor"
}
for library in no-library:"without ftd2xx.dll" incomplete-library:"with an incomplete ftd2xx.dll"; do
  name=${library%%:*}
  said=${library#*:}
  if [[ $name == no-library ]]; then run=$(new_run "$name"); else run=$(new_run "$name" standin-without-close); fi
  WINEDEBUG=+relay start_program "$run"
  check "$said a box titled KORVEL comes" wait_until 60 window_exists "$box_title"
  screenshot "$name"
  check "$said no main window is shown" window_gone "$main_title"
  check "$said the box names the library and where it comes from" library_box_said "$run"
  wait_until 30 activate_window "$box_title"
  xdotool key Return
  await_exit 60
  check "$said OK ends the program with 3 (got $code)" test "$code" = 3
  check "$said the box was shown once" \
    test "$(grep -c 'Call user32.MessageBoxA(' "$run/wine.log")" = 1
done
relay_all
check "no call reached the incomplete library" test ! -e "$run/ftd2xx-standin-report.txt"

# 4. Closing the window in the middle of programming asks first: No (the default, Return)
# keeps the update running; Yes tells the operator to program the device again and ends the
# program, although the worker is still busy in the library, with the stopped session recorded.
run=$(new_run interrupted standin)
start_program "$run" --record stopped.csv
check "the update of another device starts programming" wait_until 120 requests_at_least "$run" 30
check "each arrow key moves the window by one pixel, its size unchanged" arrows_move_by_one_pixel
stop_title='^KORVEL$'
activate_main_window
xdotool key --clearmodifiers alt+F4
check "closing the window during programming asks first" wait_until 60 window_exists "$stop_title"
wait_until 30 activate_window "$stop_title"
xdotool key Return
sleep 2
check "No keeps the program running" program_running
heard=$(report_value "$run" requests)
check "No keeps the update running" wait_until 120 requests_at_least "$run" $((${heard:-0} + 10))
activate_main_window
xdotool key --clearmodifiers alt+f x
check "File, Exit during programming asks too" wait_until 60 window_exists "$stop_title"
wait_until 30 activate_window "$stop_title"
xdotool key y
# Then the word to program the device again, in a box of the same title.
sleep 1
check "Yes is followed by the interrupted update's box" wait_until 60 window_exists "$stop_title"
screenshot interrupted
wait_until 30 activate_window "$stop_title"
xdotool key Return
await_exit 60
check "Yes ends the program with exit code 0 (got $code)" test "$code" = 0
check "the interrupted device was not fully programmed" report_says "$run" flash mismatch
recorded=$(record_lines "$run/stopped.csv" | cut -d, -f3-13)
check "the update record holds the stopped update (got \"$recorded\")" test "$recorded" = \
  "KV000001,1,1,0231,0204,0100,SOLVAN_EN ver. 01.85,130,interrupted: the device was not updated,,no"

# 5. An up-to-date device on the adapter chosen by --adapter, without --record: the title
# names the adapter, and the session goes to the default record file.
run=$(new_run default-record standin)
printf 'H 0x0231\nB 0x0204\nS 0x01BF\n' >"$run/ftd2xx-standin.txt"
start_program "$run" --adapter KV000001
check "with --adapter the title reads \"  KORVEL - KV000001\"" \
  wait_until 60 window_exists '^  KORVEL - KV000001$'
check "the up-to-date device's session is recorded in %LOCALAPPDATA%\\KORVEL\\updates.csv" \
  wait_until 90 default_record_has_line
wait_until 30 activate_window '^  KORVEL - KV000001$'
xdotool key --clearmodifiers alt+F4
await_exit 60
check "closing the window after the record ends the program with exit code 0 (got $code)" \
  test "$code" = 0
recorded=$(record_lines "$(default_record)" | cut -d, -f6-13)
check "the default record file holds the up-to-date device (got \"$recorded\")" test "$recorded" = \
  "0231,0204,01BF,SOLVAN_EN ver. 01.85,122,up to date,,no"

# --- korvel-cli.exe, the console program, without a display ------------------------------
# Its output goes to a file, so it prints one plain line per change. Wine turns a SIGINT
# into the console's Ctrl-C.
cli_run() {  # cli_run <seconds> <run folder> [argument]...: korvel-cli.exe there; sets code
  local seconds=$1 run=$2
  shift 2
  (cd "$run" && exec env -u DISPLAY timeout "$seconds" wine korvel-cli.exe "$@" \
    >"$run/out.txt" 2>"$run/err.txt")
  code=$?
  timeout 120 wineserver -w
}
new_cli_run() {  # new_cli_run <name> [stand-in folder]: new_run's folder with korvel-cli.exe
  local run
  run=$(new_run "$@")
  cp "$cli_exe" "$run/"
  echo "$run"
}
# cli_printed <run folder> <change>: the output holds the line "[ms] <change>"
cli_printed() { tr -d '\r' <"$1/out.txt" | sed 's/^\[[0-9]*\] //' | grep -qxF -- "$2"; }
cli_programming() { grep -qE 'live Programming, please wait \( [1-9][0-9]%\)' "$1/out.txt"; }

relay_trace "$out/korvel-cli-relay.log" "$cli_exe" --once
calls=$(winmm_calls "$out/korvel-cli-relay.log")
check "korvel-cli.exe asks for 1 ms timer resolution and gives it back at its end (got $calls)" \
  test "$calls" = "timeBeginPeriod(00000001) timeEndPeriod(00000001)"
calls=$(throttling_calls "$out/korvel-cli-relay.log")
check "korvel-cli.exe asks that power throttling not ignore its timer resolution (got $calls)" \
  test "$calls" = "$power_throttling_call"

run=$(new_cli_run cli-help)
cli_run 60 "$run" --help
check "korvel-cli.exe --help exits 0 (got $code)" test "$code" = 0
check "korvel-cli.exe --help gives the usage and the exit statuses" \
  grep -q '^  130  stopped by Ctrl-C, Ctrl-Break or closing the console' "$run/out.txt"

run=$(new_cli_run cli-bad-option)
cli_run 60 "$run" --another maybe
check "a bad option ends korvel-cli.exe with 64, as no session result does (got $code)" \
  test "$code" = 64

run=$(new_cli_run cli-update standin)
cli_run 120 "$run" --once --adapter KV000001
check "korvel-cli.exe --once on the adapter given by --adapter updates and exits 0 (got $code)" \
  test "$code" = 0
check "korvel-cli.exe: the device's flash holds the SOLVAN_EN image" report_says "$run" flash match
check "korvel-cli.exe prints the success as a plain line" cli_printed "$run" "add Update done o.k."
check "korvel-cli.exe closed the adapter" report_says "$run" closes 1

# The record line of an update in PostgreSQL: Wine's odbc32.dll hands the ODBC calls to the
# host's unixODBC, whose configuration here gives psqlodbc the Windows driver's name as well.
psqlodbc=$(ls /usr/lib/*/odbc/psqlodbcw.so 2>/dev/null | head -n 1)
if [[ -z $psqlodbc ]]; then
  echo "SKIP: korvel-cli.exe sending to PostgreSQL: psqlodbcw.so is missing; bash tools/setup.sh installs it"
elif pg_find; then
  run=$(new_cli_run cli-record-db standin)
  printf 'H 0x0231\nB 0x0204\nS 0x01BF\n' >"$run/ftd2xx-standin.txt"
  mkdir -p "$out/odbc"
  printf '[%s]\nDriver=%s\n' "PostgreSQL Unicode" "$psqlodbc" "PostgreSQL Unicode(x64)" "$psqlodbc" \
    >"$out/odbc/odbcinst.ini"
  if pg_start "$(mktemp -d)" "$here/../../record_db/tables/postgresql.sql"; then
    windows_db=${pg_connection/#Driver=PostgreSQL Unicode;/Driver=\{PostgreSQL Unicode(x64)\};}
    ODBCSYSINI=$out/odbc ODBCINSTINI=odbcinst.ini cli_run 120 "$run" --once --record db.csv \
      --record-db "$windows_db"
    check "korvel-cli.exe with --record-db ends with the up-to-date device's 122 (got $code)" \
      test "$code" = 122
    row_is_line() { [[ -n "$(pg_rows_of "$run/db.csv")" && "$(pg_rows_of "$run/db.csv")" == "$(pg_record_lines "$run/db.csv")" ]]; }
    check "korvel-cli.exe: the row in PostgreSQL equals its record line, every column" \
      wait_until 60 row_is_line
    check "korvel-cli.exe: nothing said of the database" \
      test -z "$(grep 'update record' "$run/err.txt")"
    echo "the row: $(pg_sql 'SELECT * FROM korvel_updates')"
  else
    check "a throw-away PostgreSQL server starts" false
  fi
  pg_remove
fi

# --list --json: the stand-in's adapter, one object valid against the shipped schema.
run=$(new_cli_run cli-list standin)
cli_run 60 "$run" --list --json
check "korvel-cli.exe --list --json with one adapter exits 0 (got $code)" test "$code" = 0
list_valid() {
  python3 - "$(dirname "$0")/../../events/schema/adapter_listed.schema.json" "$run/out.txt" <<'PYTHON'
import json, sys
from jsonschema import Draft202012Validator
validator = Draft202012Validator(json.load(open(sys.argv[1])))
events = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
for event in events:
    validator.validate(event)
listed = [(e["serial"], e["description"], e["in_use"], "port" in e) for e in events]
sys.exit(listed != [("KV000001", "FT232R USB UART", False, False)])
PYTHON
}
check "korvel-cli.exe --list --json lists the stand-in's FT232R, free, valid against its schema" \
  list_valid

run=$(new_cli_run cli-other-adapter standin)
cli_run 20 "$run" --once --adapter KV000002
check "korvel-cli.exe --adapter with another serial number opens no adapter and names the one there" \
  cli_printed "$run" "add no FT232R with serial KV000002; attached: KV000001"

run=$(new_cli_run cli-stations standin)
cli_run 120 "$run" --each-adapter --once
check "korvel-cli.exe --each-adapter --once updates the one adapter's device and exits 0 (got $code)" \
  test "$code" = 0
check "korvel-cli.exe --each-adapter prefixes the station's lines with its serial number" \
  grep -qE '^KV000001: \[[0-9]+\] add Update done o\.k\.'$'\r''?$' "$run/out.txt"

# --json: its stations' events, each with its adapter, and nothing else on stdout.
run=$(new_cli_run cli-json standin)
cli_run 120 "$run" --each-adapter --once --json
check "korvel-cli.exe --each-adapter --once --json exits 0 (got $code)" test "$code" = 0
check "korvel-cli.exe --json: every line is an event the schema accepts, naming its adapter" \
  "$source_dir/tests/validate_events.py" "$source_dir/events/schema/korvel-events.schema.json" \
  --adapter "$run/out.txt"
check "korvel-cli.exe --json: the session ends done on KV000001" \
  grep -q '^{"schema":1,"event":"session_end",.*"adapter":"KV000001","result":0,' "$run/out.txt"

# A program folder and a record path outside the ANSI code page: the station starts from the
# folder, and the record reaches the file named.
run=$(new_cli_run "cli-stations-Ünïcødé-中文" standin)
cli_run 120 "$run" --each-adapter --once --record 'Zählung-记录\updates.csv'
check "korvel-cli.exe --each-adapter --once from a folder named Ünïcødé-中文 exits 0 (got $code)" \
  test "$code" = 0
check "korvel-cli.exe --each-adapter in that folder starts its station once" \
  test "$(grep -c 'station for adapter KV000001 started' "$run/err.txt")" = 1
check "the station's record reaches Zählung-记录\\updates.csv" \
  grep -q ',KV000001,.*,0,done,' "$run/Zählung-记录/updates.csv"

run=$(new_cli_run cli-up-to-date standin)
printf 'H 0x0231\nB 0x0204\nS 0x01BF\n' >"$run/ftd2xx-standin.txt"
cli_run 60 "$run" --once
check "korvel-cli.exe --once ends with an up-to-date device's result, 122 (got $code)" \
  test "$code" = 122
check "korvel-cli.exe closed the adapter the worker still held" report_says "$run" closes 1

run=$(new_cli_run cli-interrupted standin)
(cd "$run" && exec env -u DISPLAY wine korvel-cli.exe --once --record stopped.csv \
  >"$run/out.txt" 2>"$run/err.txt") &
cli_pid=$!
if wait_until 60 cli_programming "$run"; then
  (sleep 30 && kill -KILL "$cli_pid" 2>/dev/null) &
  watchdog=$!
  interrupted_at=$(date +%s%N)
  kill -INT "$cli_pid"
  wait "$cli_pid"
  code=$?
  stopped_ms=$((($(date +%s%N) - interrupted_at) / 1000000))
  kill "$watchdog" 2>/dev/null
else
  kill -KILL "$cli_pid"
  wait "$cli_pid"
  code="no programming"
fi
timeout 120 wineserver -w
check "Ctrl-C in mid-programming ends korvel-cli.exe with 130 (got $code)" test "$code" = 130
# A second when idle; a busy machine may take a few to schedule the exit, while the image
# would need far more to be whole.
check "Ctrl-C ends it in good time (${stopped_ms:-?} ms)" test "${stopped_ms:-99999}" -lt 10000
check "Ctrl-C: the adapter was closed" report_says "$run" closes 1
check "Ctrl-C: the device was not fully programmed" report_says "$run" flash mismatch
check "Ctrl-C: the record has the stopped session" \
  grep -q ',SOLVAN_EN ver\. 01\.85,130,interrupted: the device was not updated,' "$run/stopped.csv"

run=$(new_cli_run cli-no-library)
cli_run 60 "$run" --once
check "korvel-cli.exe without ftd2xx.dll ends at once with 3 (got $code)" test "$code" = 3
check "korvel-cli.exe without ftd2xx.dll says what is missing" \
  grep -q '^korvel-cli: ftd2xx.dll is missing' "$run/err.txt"

# --each-adapter would wait for adapters for ever, its stations ending as soon as they start.
run=$(new_cli_run cli-stations-no-library)
cli_run 60 "$run" --each-adapter
check "korvel-cli.exe --each-adapter without ftd2xx.dll ends at once with 3 (got $code)" \
  test "$code" = 3
# Its own lines, without Wine's: the one line of a single station, and no station started.
own_lines() { tr -d '\r' <"$1/err.txt" | grep '^korvel-cli:'; }
check "korvel-cli.exe --each-adapter without ftd2xx.dll says what is missing, once, and starts no station" \
  test "$(own_lines "$run")" = "$(own_lines "$out/cli-no-library")"

echo "screenshots: $out/{programming,about,question,no-library,incomplete-library}.png"
echo "wine-e2e: $passed passed, $failed failed"
((failed == 0))
