#!/bin/bash
# Every Linux program stopped by SIGINT, SIGTERM and SIGHUP in the middle of writing a device,
# with the update record in a file alone and also sent to a database (SQLite through ODBC):
#   korvel-cli --once      130, the adapter closed, the stopped session's line (130);
#   korvel-cli --each-adapter  1 (its station's last update not done), the station's line (130);
#   korvel (the window)    130, as korvel-cli;
#   korvel-sim serve       0 with its summary, the device side gone under korvel-cli, whose
#                          line tells a failed update.
# Each case: the record file has one line of the session, the database (when given) the same
# line by its record_id, and the device side reports the flash not matching the image.
# The runs of one program go side by side; every wait ends at the event it waits for.
set -u

cli=$1
korvel=$2
sim=$3
table_sql=$4
out=$5

rm -rf "$out"
mkdir -p "$out"
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT KORVEL_RECORD_DB KORVEL_DEVICE_TREE
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$out/state

source "$(dirname "$0")/cli_runs.sh"
source "$(dirname "$0")/../record_db/sqlite_db.sh"
trap cleanup EXIT
is() { [[ "$1" == "$2" ]]; }

databases=(none)
skipped=0
if lite_find; then
  databases+=(sqlite)
else
  skipped=1
fi

interrupted='SOLVAN_EN ver\. 01\.85,130,interrupted: the device was not updated,,no,'
# program | what the signal goes to | its status | the record line, from its image on
cases=(
  "cli      | program | 130 | $interrupted"
  "stations | program | 1   | $interrupted"
  "window   | program | 130 | $interrupted"
  "serve    | serve   | 0   | SOLVAN_EN ver\. 01\.85,(1|7|201),[^,]*,,no,"
)

# start_run <program> <run> <folder>: the device side and the program on it.
start_run() {
  local program=$1 run=$2 folder=$3 db_option=()
  [[ -n ${connection[$run]} ]] && db_option=(--record-db "${connection[$run]}")
  local record=(--record "$folder/record.csv")
  if [[ $program == stations ]]; then
    start_serve "$run" --device-tree "$folder/tree" --serial "KVSTOP"
    KORVEL_DEVICE_TREE=$folder/tree "$cli" --each-adapter --once "${record[@]}" "${db_option[@]}" \
      < /dev/null > "$out/$run.log" 2> "$out/$run.err" &
  elif [[ $program == window ]]; then
    start_serve "$run"
    KORVEL_PORT=${port[$run]} "$korvel" "${record[@]}" "${db_option[@]}" \
      < /dev/null > "$out/$run.log" 2> "$out/$run.err" &
  else
    start_serve "$run"
    "$cli" --port "${port[$run]}" --once "${record[@]}" "${db_option[@]}" \
      < /dev/null > "$out/$run.log" 2> "$out/$run.err" &
  fi
  cli_pid[$run]=$!
  pids+=($!)
}

# The lines of the stopped program: what each program says on stderr (the stations' lines
# come prefixed with the adapter, on stderr too without a terminal).
said_stopped() {
  local run=$1 program=$2 name=korvel-cli prefix=''
  [[ $program == window ]] && name=korvel
  [[ $program == stations ]] && prefix='KVSTOP: '
  grep -aqxF "${prefix}$name: stopped; the adapter is closed" "$out/$run.log" "$out/$run.err" &&
    grep -aqxF "${prefix}Update interrupted: the device was not updated; program it again" \
      "$out/$run.log" "$out/$run.err"
}
one_record_line() {  # <file> <regex>: the file holds its header and one line, which matches
  [[ $(wc -l < "$1") -eq 2 ]] && tail -n 1 "$1" | grep -aqE -- ",$2"
}
# The database holds exactly the file's line: the same record_id, result and meaning.
database_has_line() {
  local file=$1 id result
  lite_file=$2
  id=$(tail -n 1 "$file" | cut -d, -f16)
  result=$(tail -n 1 "$file" | cut -d, -f10,11 | tr , '|')
  [[ $(lite_sql "SELECT record_id, result, result_meaning FROM korvel_updates") == "$id|$result" ]]
}

declare -A connection run_of
for entry in "${cases[@]}"; do
  IFS='|' read -r program target expected line <<< "$entry"
  program=${program// /} target=${target// /} expected=${expected// /}
  line=${line# }
  line=${line% }
  runs=()
  for signal in INT TERM HUP; do
    for db in "${databases[@]}"; do
      run=$program-$signal-$db
      folder=$out/$run
      mkdir -p "$folder"
      connection[$run]=''
      if [[ $db == sqlite ]]; then
        lite_start "$folder/db" "$table_sql" || { echo "FAIL: $run: no database"; exit 1; }
        connection[$run]=$lite_connection
      fi
      start_run "$program" "$run" "$folder"
      runs+=("$run")
    done
  done
  # Each stopped as soon as its device is being written; then each awaited.
  for run in "${runs[@]}"; do
    signal=${run#*-}
    signal=${signal%-*}
    if ! wait_for_line "$out/$run-serve.log" 'device 1 being written' 240; then
      status[$run]="never wrote the device"
      continue
    fi
    if [[ $target == serve ]]; then kill "-$signal" "${serve_pid[$run]}"; else kill "-$signal" "${cli_pid[$run]}"; fi
  done
  for run in "${runs[@]}"; do
    [[ ${status[$run]:-} == "never wrote the device" ]] && continue
    if [[ $target == serve ]]; then
      await_exit "$run" "${serve_pid[$run]}" 60
      summary[$run]=$(grep -a '^summary:' "$out/$run-serve.log")
      await_exit "$run-cli" "${cli_pid[$run]}" 120
    else
      await_exit "$run" "${cli_pid[$run]}" 60
      stop_serve "$run"
    fi
  done
  for run in "${runs[@]}"; do
    folder=$out/$run
    signal=${run#*-}
    what="$program, SIG${signal%-*}, database ${run##*-}"
    # A row of the table the runs make, for the reader of the log.
    echo "RUN: $what: status ${status[$run]}, record line $(tail -n 1 "$folder/record.csv" | cut -d, -f9-13)"
    check "$what: exits $expected (got ${status[$run]})" is "${status[$run]}" "$expected"
    check "$what: the flash is not reported matching (${summary[$run]:-no summary})" \
      eval '[[ ${summary[$run]:-} == *" flash=mismatch "* ]]'
    check "$what: the record file has the session's line" \
      one_record_line "$folder/record.csv" "$line"
    if [[ $target == serve ]]; then
      check "$what: korvel-cli ended by itself, without success (got ${status[$run-cli]})" \
        eval '[[ ${status[$run-cli]} =~ ^(1|7|201)$ ]]'
    else
      check "$what: the program says it stopped and the update was interrupted" \
        said_stopped "$run" "$program"
    fi
    if [[ -n ${connection[$run]} ]]; then
      check "$what: the database has the record's line" \
        database_has_line "$folder/record.csv" "$folder/db/line.db"
    fi
  done
done

if ((failures > 0)); then
  echo "$failures checks failed; the logs are in $out"
  exit 1
fi
((skipped)) && exit 77
exit 0
