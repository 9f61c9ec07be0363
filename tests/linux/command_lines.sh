#!/usr/bin/env bash
# The command lines of korvel-cli, korvel and korvel-sim as an operator types them: each
# program answers -h, --help and --version, takes --opt=VALUE as --opt VALUE, and refuses a
# bad line with exit status 64, one line naming the options and a hint to its --help. No
# adapter and no display are needed: every line here ends before either is looked for.
#
#   command_lines.sh <korvel-cli> <korvel> <korvel-sim> <version> <work folder>
set -uo pipefail

cli=$1 korvel=$2 sim=$3 version=$4 work=$5
mkdir -p "$work"
cd "$work" || exit 1
failures=0

# run <status> <first line of stdout, or of stderr for a refusal> <program> <argument>...
run() {
  local status=$1 first=$2 program=$3
  shift 3
  local got said
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KORVEL_PORT -u KORVEL_RECORD_DB \
    timeout 60 "$program" "$@" > out.txt 2> err.txt
  got=$?
  if ((status == 64)); then
    said=$(head -1 err.txt)
    # The hint names the command that was being read: korvel-sim's own or its command's.
    grep -qx "Run '$(basename "$program")\( [a-z]*\)\? --help' for its options." <(sed -n 2p err.txt) ||
      said="$said (no hint to --help: $(sed -n 2p err.txt))"
    [[ -s out.txt ]] && said="$said (and stdout: $(head -1 out.txt))"
  else
    said=$(head -1 out.txt)
  fi
  if [[ $got == "$status" && $said == "$first" ]]; then
    echo "PASS: $(basename "$program") $*"
  else
    echo "FAIL: $(basename "$program") $*: status $got (not $status), said: $said"
    failures=$((failures + 1))
  fi
}

cli_usage="Usage: korvel-cli [--once] [--another yes|no|ask] [--adapter SERIAL] [--each-adapter]"
korvel_usage="Usage: korvel [--adapter SERIAL] [--record FILE | --no-record] [--record-db CONNECTION]"
sim_usage="Usage: korvel-sim session|serve|run|gadget [OPTIONS]"
session_usage="Usage: korvel-sim session [--device DEVICE]... [--answers yes,no,...] [--no-adapter]"
serve_usage="Usage: korvel-sim serve [--device DEVICE]... [--unplug-adapter-at-request N]"
gadget_usage="Usage: korvel-sim gadget [--device DEVICE]... [--serial SERIAL] [--udc NAME]"

run 0 "$cli_usage" "$cli" -h
run 0 "$cli_usage" "$cli" --help
run 0 "korvel-cli $version" "$cli" --version
# --record=FILE is read as --record FILE: the report of an empty record names the file.
: > empty.csv
run 0 "No updates recorded in $work/empty.csv." "$cli" --report --record="$work/empty.csv"
run 0 "No updates recorded in $work/empty.csv." "$cli" --report --record "$work/empty.csv"
run 64 "korvel-cli: --record excludes --no-record" "$cli" --record a.csv --no-record
run 64 "korvel-cli: --record excludes --no-record" "$cli" --no-record --record=a.csv
run 64 "korvel-cli: --record-db sends the lines of the record file, which --no-record turns off" \
  "$cli" --no-record --record-db DSN=line
run 64 "korvel-cli: The following argument was not expected: --bogus" "$cli" --bogus
run 64 "korvel-cli: --another takes yes, no or ask, not 'maybe'" "$cli" --another=maybe
run 64 "korvel-cli: --another: 1 required yes|no|ask missing" "$cli" --another
# One thing at a time, and none of another's options.
run 64 "korvel-cli: --list and --report are two commands at once: drop --report to list the FT232Rs attached, or --list to sum up the update record" \
  "$cli" --list --report
run 64 "korvel-cli: --report and --send-record are two commands at once: drop --send-record to sum up the update record, or --report to send the update record to its database" \
  "$cli" --report --send-record
run 64 "korvel-cli: --json does not go with --send-record: drop --json to send the update record to its database" \
  "$cli" --send-record --json
run 64 "korvel-cli: --send-record has no database to send to: give its ODBC connection string with --record-db CONNECTION or in KORVEL_RECORD_DB, \"DSN=line\" or one for its server as the README's section on the record's database lists them" \
  "$cli" --send-record --record a.csv

run 0 "$korvel_usage" "$korvel" -h
run 0 "korvel $version" "$korvel" --version
run 64 "korvel: --record excludes --no-record" "$korvel" --record=a.csv --no-record
run 64 "korvel: The following argument was not expected: -x" "$korvel" -x
run 64 "korvel: --adapter needs a serial number of at most 15 characters" \
  "$korvel" --adapter=1234567890123456

run 0 "$sim_usage" "$sim" --help
run 0 "$sim_usage" "$sim" -h
run 0 "korvel-sim $version" "$sim" --version
run 0 "$session_usage" "$sim" session --help
run 0 "$serve_usage" "$sim" serve -h
run 64 "korvel-sim: unknown command 'bogus' (session, serve, run or gadget)" "$sim" bogus
run 64 "korvel-sim: a command is needed (session, serve, run or gadget)" "$sim"
run 64 "korvel-sim: The following argument was not expected: --speed" "$sim" session --speed
run 64 "korvel-sim: --max-ms: '0' is not a positive number of milliseconds" \
  "$sim" session --max-ms=0
run 64 "korvel-sim: --serial requires --device-tree" "$sim" serve --serial KV1
run 0 "$gadget_usage" "$sim" gadget --help
# The serial number names the gadget's folder in configfs and goes into the EEPROM.
run 64 "korvel-sim: --serial: letters, digits, - and _ only, 1 to 29 of them" \
  "$sim" gadget --serial "../KV1"
run 64 "korvel-sim: --serial: letters, digits, - and _ only, 1 to 29 of them" \
  "$sim" gadget --serial=KV1234567890123456789012345678
run 64 "korvel-sim: --device bogus=1: unknown device key 'bogus'" "$sim" gadget --device bogus=1

# Without any display, the window says so in one line and ends with its own status.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$korvel" > out.txt 2> err.txt
got=$?
if [[ $got == 69 && $(wc -l < err.txt) == 1 ]] && grep -q '^korvel: no display' err.txt; then
  echo "PASS: korvel without a display"
else
  echo "FAIL: korvel without a display: status $got, said: $(cat err.txt)"
  failures=$((failures + 1))
fi

((failures == 0)) || { echo "$failures failed"; exit 1; }
