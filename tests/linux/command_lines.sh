#!/usr/bin/env bash
# The command lines of korvel-cli, korvel and korvel-sim as an operator types them: each
# program answers -h, --help and --version, takes --opt=VALUE as --opt VALUE, and refuses a
# bad line with exit status 64, one line naming the options and a hint to its --help, also
# every option given twice, whatever the program or command. No
# adapter and no display are needed: every line here ends before either is looked for.
#
#   command_lines.sh <korvel-cli> <korvel> <korvel-sim> <version> <work folder>
set -uo pipefail

cli=$1 korvel=$2 sim=$3 version=$4 work=$5
mkdir -p "$work"
cd "$work" || exit 1
failures=0

# run <status> <first line of stdout, or of stderr for a refusal, or a part of it> <program>
#     <argument>...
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
  if [[ $got == "$status" && $said == *"$first"* ]]; then
    echo "PASS: $(basename "$program") $*"
  else
    echo "FAIL: $(basename "$program") $*: status $got (not $status), said: $said"
    failures=$((failures + 1))
  fi
}

cli_usage="Usage: korvel-cli [--once] [--another yes|no|ask] [--adapter SERIAL]"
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
run 64 "korvel-sim: --max-ms: '0' is not a whole number from 1 to 4294967295" \
  "$sim" session --max-ms=0
run 64 "korvel-sim: --serial requires --device-tree" "$sim" serve --serial KV1
run 0 "$gadget_usage" "$sim" gadget --help
# The serial number names the gadget's folder in configfs and goes into the EEPROM.
run 64 "korvel-sim: --serial: letters, digits, - and _ only, 1 to 29 of them" \
  "$sim" gadget --serial "../KV1"
run 64 "korvel-sim: --serial: letters, digits, - and _ only, 1 to 29 of them" \
  "$sim" gadget --serial=KV1234567890123456789012345678
run 64 "korvel-sim: --device bogus=1: unknown device key 'bogus'" "$sim" gadget --device bogus=1

# Bad command lines, a row each: the status, the program (cli, korvel or sim), a part of the
# line that refuses it, and the arguments, split at spaces.
trim() {
  local text=$1
  text=${text#"${text%%[! ]*}"}
  echo "${text%"${text##*[! ]}"}"
}
while IFS='|' read -r status program gist args; do
  read -ra words <<< "$args"
  program=$(trim "$program")
  run "$(trim "$status")" "$(trim "$gist")" "${!program}" "${words[@]}"
done <<'ROWS'
64 | cli    | korvel-cli: --once is given twice: give it once              | --once --once
64 | cli    | korvel-cli: --port is given twice: give it once              | --port a --port b
64 | cli    | korvel-cli: --record is given twice: give it once            | --report --record a.csv --record=b.csv
64 | cli    | korvel-cli: The following argument was not expected: extra   | --help extra
64 | cli    | korvel-cli: The following argument was not expected: --bogus | --version --bogus
64 | cli    | korvel-cli: The following argument was not expected: extra   | --report extra
64 | cli    | korvel-cli: --json: 'maybe' is no value of a flag: give it alone, or =true or =false | --list --json=maybe
64 | cli    | korvel-cli: --once: 'no' is no value of a flag               | --once=no
64 | cli    | korvel-cli: --adapter: 1 required SERIAL missing             | --adapter
64 | cli    | korvel-cli: --adapter: a serial number has at most 15 characters | --adapter 1234567890123456
64 | cli    | korvel-cli: --port needs a value: PATH                       | --port --once
64 | cli    | korvel-cli: --usb-path needs a value: PATH                   | --usb-path --list
64 | cli    | korvel-cli: --since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '2024-13-01' | --report --since 2024-13-01
64 | cli    | korvel-cli: --record-table takes a plain name                | --record-table a;b
64 | korvel | korvel: --adapter is given twice: give it once               | --adapter KV1 --adapter KV2
64 | korvel | korvel: --no-record is given twice: give it once             | --no-record --no-record
64 | korvel | korvel: The following argument was not expected: extra       | --help extra
64 | korvel | korvel: The following argument was not expected: --bogus     | --version --bogus
64 | korvel | korvel: --no-record: 'maybe' is no value of a flag           | --no-record=maybe
64 | sim    | korvel-sim: --unplug-adapter-at-request: '-1' is not a whole number from 0 to 4294967295 | serve --unplug-adapter-at-request -1
64 | sim    | korvel-sim: --unplug-adapter-at-request: '99999999999999999999' is not a whole number from 0 to 4294967295 | serve --unplug-adapter-at-request 99999999999999999999
64 | sim    | korvel-sim: --unplug-adapter-at-request: '0x10' is not a whole number | run --unplug-adapter-at-request 0x10
64 | sim    | korvel-sim: --unplug-at-request: '+1' is not a whole number  | gadget --unplug-at-request +1
64 | sim    | korvel-sim: --max-ms: '-5' is not a whole number from 1 to 4294967295 | serve --max-ms -5
64 | sim    | korvel-sim: --max-ms: '4294967296' is not a whole number     | gadget --max-ms 4294967296
64 | sim    | korvel-sim: --max-ms: '1.5' is not a whole number            | session --max-ms 1.5
64 | sim    | korvel-sim: --max-ms is given twice: give it once            | serve --max-ms 1 --max-ms 2
64 | sim    | korvel-sim: --answers is given twice: give it once           | session --answers yes --answers no
64 | sim    | korvel-sim: --real-time: 'fast' is no value of a flag        | session --real-time=fast
64 | sim    | korvel-sim: The following argument was not expected: extra   | session --help extra
64 | sim    | korvel-sim: The following argument was not expected: --bogus | --version --bogus
64 | sim    | korvel-sim: The following argument was not expected: extra   | serve extra --max-ms 1
64 | sim    | korvel-sim: --answers: 'maybe' is neither yes nor no         | session --answers maybe
ROWS
# An empty name names no folder and no program.
run 64 "korvel-sim: --device-tree: an empty value names nothing" "$sim" serve --device-tree ""
run 64 "korvel-sim: --korvel: an empty value names nothing" "$sim" run --korvel ""
run 64 "korvel-sim: --udc: an empty value names nothing" "$sim" gadget --udc ""

# Every option of every program and command given twice, as its --help lists them, with a value
# it takes: which one was meant is not known. Those that say they may be repeated take all.
value_of() {
  case $1 in
    SERIAL) echo KV1 ;;
    PATH) echo /dev/null ;;
    'yes|no|ask') echo no ;;
    DATE) echo 2024-01-01 ;;
    FILE) echo a.csv ;;
    CONNECTION) echo DSN=line ;;
    NAME) echo korvel_updates ;;
    'yes,no,...') echo yes ;;
    N) echo 1 ;;
    DIR) echo tree ;;
    *) return 1 ;;
  esac
}
for command in "$cli" "$korvel" "$sim" "$sim session" "$sim serve" "$sim run" "$sim gadget"; do
  read -ra program <<< "$command"
  while read -r option type; do
    if [[ -z $type ]]; then
      run 64 "$option is given twice: give it once" "${program[@]}" "$option" "$option"
    elif value=$(value_of "$type"); then
      run 64 "$option is given twice: give it once" "${program[@]}" "$option" "$value" \
        "$option=$value"
    else
      echo "FAIL: ${program[*]} $option: no value known for $type"
      failures=$((failures + 1))
    fi
  done < <(env -u DISPLAY "${program[@]}" --help | grep -v 'repeat for more' |
    sed -n 's/^  \(-h,\)\?\(--[a-z-]*\)\( [^ ]\+\)\?\( .*\)\?$/\2\3/p')
done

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
