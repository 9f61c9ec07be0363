#!/bin/bash
# The update record sent by korvel-cli (against korvel-sim serve) to a throw-away PostgreSQL:
#   1. a success, a failed record and an up-to-date device arrive as rows equal to their CSV
#      lines, every column;
#   2. the server stopped during three sessions, then started: the three rows arrive once, in
#      the record's order, within the minute the sender waits; the sessions take no longer
#      than with the server up;
#   3. a server that accepts and never answers: the session ends as soon as with a real one,
#      the program within the two seconds it gives the database, saying that the line waits;
#      a backend that goes silent in the middle of a send (SIGSTOP) holds neither that sender
#      nor a second one waiting for the first, and every row arrives once when it is back;
#   4. the file of what was sent lost after its rows went in: --send-record sends nothing twice;
#   5. two stations of --each-adapter, and two programs on one record file at once (the
#      connection from KORVEL_RECORD_DB, the table from --record-table): every row once, no
#      failure said, and the stations are given the password by no command line;
#   6. a wrong password: one clear line, the line kept queued and sent later, the password in
#      no output, record file, sent file or log of the ODBC driver;
#   7. a DSN that asks the driver for its logs: the row arrives and the driver logs nothing
#      of the connection; a password that is a piece of the driver's words leaves them whole,
#      and a program holding a password cannot be dumped or read by another process;
#   8. a NUL in a field arrives as U+FFFD, as the file has it, and cuts nothing.
# It prints the rows sent and found, the session times and the time the queue took to go.
# Every wait ends at its event; the ceilings are for a busy machine.
#
#   pg_record.sh <korvel-cli> <korvel-sim> <table.sql> <output folder>
set -u

cli=$1
sim=$2
table_sql=$3
out=$4
here=$(cd "$(dirname "$0")" && pwd)

source "$here/pg_server.sh"
pg_find || exit 77

mkdir -p "$out"
rm -rf "${out:?}"/*
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT KORVEL_RECORD_DB
export XDG_STATE_HOME=$out/state
source "$here/../linux/cli_runs.sh"
finish() {
  cleanup
  pg_remove
}
trap finish EXIT

# The driver's logs of this run are those newer than this mark.
touch "$out/started"
if ! pg_start "$(mktemp -d)" "$table_sql"; then
  echo "FAIL: the PostgreSQL server did not start"
  exit 1
fi
sed 's/korvel_updates/station_log/g' "$table_sql" | pg_sql "$(cat)" > /dev/null
db=$pg_connection
wrong_password=Wrong-Pw-93xq
wrong_db=${db/%Pwd=$pg_password/Pwd=$wrong_password}

now_ms() { date +%s%3N; }
row_count() { pg_sql "SELECT count(*) FROM ${1:-korvel_updates}"; }
# has_lines <file> <n>: the record file holds n lines
has_lines() { (($(pg_record_lines "$1" | grep -c .) >= $2)); }
# wait_until <seconds> <command>...
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
all_rows_in() { [[ $(pg_rows_of "$1" "${2:-}" | grep -c .) == $(pg_record_lines "$1" | grep -c .) ]]; }
same_rows() { [[ -n $(pg_record_lines "$1") && "$(pg_rows_of "$1" "${2:-}")" == "$(pg_record_lines "$1")" ]]; }
same_rows_any_order() {
  [[ -n $(pg_record_lines "$1") && "$(pg_rows_of "$1" "${2:-}" | sort)" == "$(pg_record_lines "$1" | sort)" ]]
}
failure_lines() { grep -c '^korvel: cannot send the update record' "$out/$1.err"; }
# The failure line as the program says it, for the record file $2: what to do ($3, a regular
# expression), then the driver's words.
failure_line_is() {
  grep -qE "^korvel: cannot send the update record: $3; [0-9]+ lines? waits? in $2 and (is|are) sent when it answers, at the next session or within a minute \(SQLSTATE [0-9A-Z]{5}: .+\)\$" \
    "$out/$1.err"
}
# The database of $db as the program names it.
db_place="the database line at 127\.0\.0\.1:[0-9]+"
check_db="in --record-db or KORVEL_RECORD_DB"
is() { [[ "$1" == "$2" ]]; }
lacks_passwords() { ! grep -qF -e "$pg_password" -e "$wrong_password" "$1"; }
at_most() { (($1 <= $2)); }
# A run's session time: from its start to its record's n-th line.
declare -A started_ms session_ms
start_timed() { # start_timed <run> <korvel-cli options>...
  started_ms[$1]=$(now_ms)
  start_cli "$@"
}
# time_to_lines <run>:<lines>...: waits for each run's record file (RUN.csv) to hold its
# lines, and sets session_ms[RUN] to the time it took.
time_to_lines() {
  local deadline=$((SECONDS + 240)) waiting=("$@") left run
  while ((${#waiting[@]})) && ((SECONDS < deadline)); do
    left=()
    for run in "${waiting[@]}"; do
      if has_lines "$out/${run%:*}.csv" "${run#*:}"; then
        session_ms[${run%:*}]=$(($(now_ms) - started_ms[${run%:*}]))
      else
        left+=("$run")
      fi
    done
    waiting=("${left[@]}")
    sleep 0.1
  done
}
# watch_exit <run>: notes in exit_ms[RUN]-to-be the time from the run's start to its end.
watch_exit() {
  local pid=${cli_pid[$1]} begun=${started_ms[$1]}
  (
    while kill -0 "$pid" 2> /dev/null; do sleep 0.05; done
    echo $(($(now_ms) - begun)) > "$out/$1.exit-ms"
  ) &
}
exit_ms() { cat "$out/$1.exit-ms" 2> /dev/null || echo 999999; }
# A file of $2 lines of the record for --send-record, with record_ids of their own ($3 apart).
make_lines() {
  python3 -c '
import sys
count, base = int(sys.argv[2]), int(sys.argv[3])
with open(sys.argv[1], "w", newline="") as f:
    for i in range(count):
        f.write("2026-12-21T03:04:05Z,1.2,B%05d,1,1,0231,0204,0100,SOLVAN_EN ver. 01.85,0,done,"
                "0100,no,24100,bench-1,%032x\r\n" % (i, base + i))' "$1" "$2" "$3"
}

# The sum of the sessions' own durations in record file $1.
durations() { pg_record_lines "$1" | awk -F, '{ sum += $14 } END { print sum }'; }

# --- 2. and 3.: the server stopped during three sessions, and one that never answers ------
# A server that takes the connection and never reads from it.
python3 -c '
import socket
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
print(server.getsockname()[1], flush=True)
held = []
while True:
    held.append(server.accept()[0])
' > "$out/silent-port" &
pids+=($!)
wait_until 30 test -s "$out/silent-port"
silent_db="Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$(cat "$out/silent-port");Database=line;Uid=korvel;Pwd=$pg_password"
start_serve silent --device S=01BF
start_timed silent --once --record "$out/silent.csv" --record-db "$silent_db"
watch_exit silent
pg_stop
up3=(--device S=01BF --device S=01BF --device S=01BF)
start_serve three-down "${up3[@]}"
start_timed three-down --another yes --record "$out/three-down.csv" --record-db "$db"
time_to_lines three-down:3 silent:1
check "the server stopped: three sessions recorded" has_lines "$out/three-down.csv" 3
check "the server stopped: one failure line for the outage" is "$(failure_lines three-down)" 1
check "the server stopped: the failure line as the program says it" \
  failure_line_is three-down "$out/three-down.csv" \
  "$db_place cannot be reached: check Server and Port $check_db, and that the server runs"
grep 'cannot send' "$out/three-down.err"
pg_restart
restarted=$(now_ms)

# --- 1., 5., 6. and 7., and three sessions with the server up, side by side --------------
start_serve success
start_timed success --once --record "$out/success.csv" --record-db "$db"
start_serve failure --device fail-record=7
start_timed failure --once --record "$out/failure.csv" --record-db "$db"
start_serve up-to-date --device S=01BF
start_timed up-to-date --once --record "$out/up-to-date.csv" --record-db "$db"
start_serve three-up "${up3[@]}"
start_timed three-up --another yes --record "$out/three-up.csv" --record-db "$db"
for run in writer-a writer-b; do
  start_serve "$run" --device S=01BF
  KORVEL_RECORD_DB=$db start_cli "$run" --once --record "$out/shared.csv" --record-table station_log
done
# A DSN whose settings ask the driver for its logs, which the program keeps off; the
# password stays in the DSN's file, outside the output folder.
cat > "$pg_folder/odbc.ini" << DSN
[korvel_line]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$pg_port
Database=$pg_database
Username=$pg_user
Password=$pg_password
CommLog=1
Debug=1
DSN
start_serve dsn --device S=01BF
ODBCINI=$pg_folder/odbc.ini start_cli dsn --once --record "$out/dsn.csv" --record-db DSN=korvel_line
start_serve wrong-password --device S=01BF
start_cli wrong-password --once --record "$out/wrong-password.csv" --record-db "$wrong_db"


stations_tree=$out/tree
for serial in KVA KVB; do
  "$sim" serve --device-tree "$stations_tree" --serial "$serial" > "$out/stations-$serial-serve.log" 2>&1 &
  pids+=($!)
  wait_for_line "$out/stations-$serial-serve.log" '^\[0\] adapter ' 30 || echo "FAIL: serve for $serial did not start"
done
KORVEL_DEVICE_TREE=$stations_tree "$cli" --each-adapter --once --record "$out/stations.csv" \
  --record-db "$db" < /dev/null > "$out/stations.log" 2> "$out/stations.err" &
cli_pid[stations]=$!
pids+=($!)
# What the stations were started with, while they run.
station_command_lines=
stations_seen() {
  local station
  for station in $(pgrep -P "${cli_pid[stations]}"); do
    station_command_lines+=$(tr '\0' ' ' < "/proc/$station/cmdline" 2> /dev/null)$'\n'
  done
  (($(grep -c -- --adapter <<< "$station_command_lines") >= 2))
}
wait_until 60 stations_seen

time_to_lines success:1 failure:1 up-to-date:1 three-up:3
for run in success failure up-to-date writer-a writer-b dsn wrong-password silent; do
  await_exit "$run" "${cli_pid[$run]}" 240
done
await_exit stations "${cli_pid[stations]}" 300
kill -TERM "${cli_pid[three-up]}"
await_exit three-up "${cli_pid[three-up]}" 60

check "a success ends 0 (got ${status[success]})" is "${status[success]}" 0
check "a failed record ends 201 (got ${status[failure]})" is "${status[failure]}" 201
check "an up-to-date device ends 122 (got ${status[up-to-date]})" is "${status[up-to-date]}" 122
check "a DSN: the up-to-date device ends 122 (got ${status[dsn]})" is "${status[dsn]}" 122
for run in success failure up-to-date three-up dsn; do
  check "$run: its rows arrive" wait_until 60 all_rows_in "$out/$run.csv"
  check "$run: the rows equal the record's lines, every column" same_rows "$out/$run.csv"
  check "$run: nothing said of the database" is "$(failure_lines "$run")" 0
done

check "two programs on one record file: both end 122 (got ${status[writer-a]} ${status[writer-b]})" \
  is "${status[writer-a]} ${status[writer-b]}" "122 122"
check "two programs on one record file: the table of --record-table gets both rows" \
  wait_until 60 all_rows_in "$out/shared.csv" station_log
check "two programs on one record file: every row once, equal to its line" \
  same_rows_any_order "$out/shared.csv" station_log
check "two programs on one record file: the default table gets none of them" \
  is "$(pg_rows_of "$out/shared.csv")" ""
check "two programs on one record file: a row the other sent counts as sent" \
  is "$(failure_lines writer-a) $(failure_lines writer-b)" "0 0"

check "two stations: --each-adapter --once ends 0 (got ${status[stations]})" is "${status[stations]}" 0
check "two stations: both rows arrive" wait_until 60 all_rows_in "$out/stations.csv"
check "two stations: every row once, equal to its line" same_rows_any_order "$out/stations.csv"
check "two stations: each adapter's row" \
  is "$(pg_rows_of "$out/stations.csv" | cut -d, -f3 | sort | paste -sd ' ')" "KVA KVB"
check "two stations: no failure said" is "$(grep -c 'cannot send the update record' "$out/stations.err")" 0
check "two stations: both were seen running" test "$(grep -c -- --adapter <<< "$station_command_lines")" -ge 2
check "two stations: no password on a station's command line" \
  is "$(grep -c -- "$pg_password" <<< "$station_command_lines")" 0

# --- 3. the server that never answers ---------------------------------------------------
check "a server that never answers: the session ends 122 and the program ends (got ${status[silent]})" \
  is "${status[silent]}" 122
check "a server that never answers: the session ends as soon as with a real one (${session_ms[silent]:-?} ms, with a real one ${session_ms[up-to-date]:-?} ms)" \
  at_most "${session_ms[silent]:-999999}" $((${session_ms[up-to-date]:-0} + 5000))
check "a server that never answers: the program ends within its 2 s for the database ($(exit_ms silent) ms, its session ${session_ms[silent]:-?} ms)" \
  at_most "$(exit_ms silent)" $((${session_ms[silent]:-999999} + 2000 + 2500))
check "a server that never answers: it says where the line waits" grep -qxF \
  "korvel: the update record's database has not answered within 2 s; the last lines wait in $out/silent.csv and go at the next start" \
  "$out/silent.err"
cat "$out/silent.err"
"$cli" --send-record --record "$out/silent.csv" --record-db "$silent_db" \
  > "$out/send-silent.log" 2> "$out/send-silent.err"
status[send-silent]=$?
check "--send-record to a server that never answers ends 1 and names the timeout (got ${status[send-silent]})" \
  grep -qE 'korvel-cli: .*1 line waits? in .*SQLSTATE [0-9A-Z]{5}: .*timeout' "$out/send-silent.err"

# A backend that goes silent while it takes the rows, and a second sender that waits for the
# first; the sending goes on from where it stopped once the backend is back.
make_lines "$out/stalled.csv" 3000 1000000
started_ms[stalled]=$(now_ms)
"$cli" --send-record --record "$out/stalled.csv" --record-db "$db" > "$out/stalled.log" 2> "$out/stalled.err" &
cli_pid[stalled]=$!
pids+=($!)
watch_exit stalled
# The sender's backend, stopped as soon as it is there: sending 3000 rows takes seconds.
stalled_backends=
sender_backend() {
  stalled_backends=$(pgrep -f "postgres: $pg_user $pg_database ")
  [[ -n $stalled_backends ]]
}
wait_until 60 sender_backend
kill -STOP $stalled_backends
rows_stalled=$(pg_rows_of "$out/stalled.csv" | grep -c .)
started_ms[waiting]=$(now_ms)
"$cli" --send-record --record "$out/stalled.csv" --record-db "$db" > "$out/waiting.log" 2> "$out/waiting.err" &
cli_pid[waiting]=$!
pids+=($!)
watch_exit waiting
await_exit stalled "${cli_pid[stalled]}" 120
await_exit waiting "${cli_pid[waiting]}" 120
kill -CONT $stalled_backends
# Stopped in a statement, the backend is given 10 s and 3 s more; stopped while it logs in,
# the login's 5 s.
check "a backend gone silent: the sender gives up on it (ended ${status[stalled]} after $(exit_ms stalled) ms)" \
  grep -qE 'SQLSTATE (HYT00: the server did not answer within 10 s; the connection was dropped|08001: .*timeout expired)' \
  "$out/stalled.err"
check "a backend gone silent: the sender waiting for the first ends too (${status[waiting]} after $(exit_ms waiting) ms)" \
  test "${status[waiting]}" != timeout
"$cli" --send-record --record "$out/stalled.csv" --record-db "$db" > "$out/stalled-again.log" 2>&1
status[stalled-again]=$?
check "a backend gone silent and back: --send-record ends 0 (got ${status[stalled-again]})" \
  is "${status[stalled-again]}" 0
check "a backend gone silent: it was stopped in the middle of the send ($rows_stalled of 3000 rows in)" \
  test "$rows_stalled" -lt 3000
check "a backend gone silent and back: every row once ($(pg_rows_of "$out/stalled.csv" | grep -c .) of 3000)" \
  same_rows_any_order "$out/stalled.csv"
cat "$out/stalled.err" "$out/waiting.err" "$out/waiting.log" "$out/stalled-again.log"

# --- 6. the wrong password --------------------------------------------------------------
check "a wrong password: the session ends 122 (got ${status[wrong-password]})" \
  is "${status[wrong-password]}" 122
check "a wrong password: one failure line" is "$(failure_lines wrong-password)" 1
check "a wrong password: the failure line as the program says it" \
  failure_line_is wrong-password "$out/wrong-password.csv" \
  "$db_place refused the login for korvel: check Uid and Pwd $check_db"
check "a wrong password: the failure line says the password was refused" \
  grep -q 'cannot send the update record.*password authentication failed' "$out/wrong-password.err"
grep 'cannot send' "$out/wrong-password.err"
check "a wrong password: the line is kept in the record" has_lines "$out/wrong-password.csv" 1
"$cli" --send-record --record "$out/wrong-password.csv" --record-db "$wrong_db" \
  > "$out/send-wrong.log" 2> "$out/send-wrong.err"
status[send-wrong]=$?
check "--send-record with a wrong password ends 1 (got ${status[send-wrong]})" is "${status[send-wrong]}" 1
check "--send-record with a wrong password: a line says what to check, where the line waits, then the driver's words" \
  grep -qE "^korvel-cli: $db_place refused the login for korvel: check Uid and Pwd $check_db; 1 line waits in $out/wrong-password.csv and is sent when it answers \(SQLSTATE [0-9A-Z]{5}: .*password authentication failed.*\)\$" \
  "$out/send-wrong.err"
check "--send-record with a wrong password: neither password said" \
  lacks_passwords "$out/send-wrong.err"
"$cli" --send-record --record "$out/wrong-password.csv" --record-db "$db" \
  > "$out/send-right.log" 2> "$out/send-right.err"
status[send-right]=$?
check "--send-record with the right password ends 0 (got ${status[send-right]})" is "${status[send-right]}" 0
check "--send-record with the right password: the kept line is its row" \
  same_rows "$out/wrong-password.csv"
check "--send-record: it says that nothing is left" grep -qE \
  "^korvel-cli: .*every line of $out/wrong-password.csv is in the database\$" "$out/send-right.log"

# --- 7. a password that is a piece of the driver's words; no dump of a program holding one --
"$cli" --send-record --record "$out/wrong-password.csv" --record-db "${db/%Pwd=$pg_password/Pwd=a}" \
  > /dev/null 2> "$out/send-short.err"
check "a password that is a piece of the driver's words leaves them whole" \
  grep -qF 'password authentication failed for user "korvel"' "$out/send-short.err"
# Not dumpable, the process's /proc files belong to root rather than to its user; as root the
# program runs as nobody to tell.
as_other=()
((EUID == 0)) && as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
dump_folder=$(mktemp -d)
chmod 0777 "$dump_folder"
KORVEL_RECORD_DB=$silent_db "${as_other[@]}" "$cli" --send-record --record "$dump_folder/none.csv" \
  > /dev/null 2>&1 &
holder=$!
pids+=($!)
wait_until 10 grep -qx korvel-cli "/proc/$holder/comm"
sleep 0.5
holder_uid=$(awk '/^Uid:/ { print $2 }' "/proc/$holder/status")
check "a program holding a password cannot be dumped (runs as $holder_uid, its environ belongs to $(stat -c %u "/proc/$holder/environ"))" \
  test "$holder_uid" != 0 -a "$(stat -c %u "/proc/$holder/environ")" = 0
wait "$holder"
rm -rf "$dump_folder"

# --- 8. a NUL in a field -------------------------------------------------------------------
printf '2026-12-21T03:04:05Z,1.2,NUL1,1,1,0231,0204,0100,nul\0after,0,done,0100,no,24100,bench-1,%032x\r\n' 77 \
  > "$out/nul.csv"
"$cli" --send-record --record "$out/nul.csv" --record-db "$db" > /dev/null 2>&1
check "a NUL in a field arrives as U+FFFD, nothing cut ($(pg_sql "SELECT image FROM korvel_updates WHERE adapter_serial = 'NUL1'"))" \
  is "$(pg_sql "SELECT image FROM korvel_updates WHERE adapter_serial = 'NUL1'")" $'nul\xef\xbf\xbdafter'

# --- 4. the sender killed between the insert and noting it --------------------------------
rows_before=$(row_count)
[[ -f $out/success.csv.sent ]] || echo "note: no $out/success.csv.sent"
rm -f "$out/success.csv.sent"
"$cli" --send-record --record "$out/success.csv" --record-db "$db" > "$out/resend.log" 2> "$out/resend.err"
status[resend]=$?
check "the sent file lost: --send-record ends 0 (got ${status[resend]})" is "${status[resend]}" 0
check "the sent file lost: no row twice, none added (${rows_before} rows before, $(row_count) after)" \
  is "$(row_count)" "$rows_before"
check "the sent file lost: the rows still equal the lines" same_rows "$out/success.csv"
check "the sent file lost: no failure said" is "$(failure_lines resend)" 0
cat "$out/resend.log"

# --- 2. the queue of the outage, sent once the server is back --------------------------
check "the server stopped: the three sessions took no longer than with it up (${session_ms[three-down]:-?} ms, up ${session_ms[three-up]:-?} ms)" \
  at_most "${session_ms[three-down]:-999999}" $((${session_ms[three-up]:-0} + 3 * 3000))
check "the server started again: the three rows arrive within the sender's minute" \
  wait_until 90 all_rows_in "$out/three-down.csv"
recovered_ms=$(($(now_ms) - restarted))
check "the server started again: each row once, in the record's order, equal to its line" \
  same_rows "$out/three-down.csv"
check "the server started again: the program says so" wait_until 30 grep -qxF \
  'korvel: the update record reaches its database again; 3 lines sent' "$out/three-down.err"
kill -TERM "${cli_pid[three-down]}"
await_exit three-down "${cli_pid[three-down]}" 60

# --- no password anywhere -----------------------------------------------------------------
# Debian's odbcinst.ini turns psqlodbc's communication log on for every program: the one
# line that the driver writes at a disconnect whatever the connection says is all it may hold.
driver_logs=$(find /tmp -maxdepth 1 \( -name 'psqlodbc_*.log' -o -name 'mylog_*.log' \) \
  -newer "$out/started" 2> /dev/null)
korvel_logs=$(grep '_korvel-cli_' <<< "$driver_logs")
logged=$(for log in $korvel_logs; do grep -avE '^PQfinish: 0x[0-9a-f]+$' "$log"; done | head -n 3)
check "the ODBC driver logged nothing of korvel-cli's connections${logged:+ (got: $logged)}" \
  test -z "$logged"
leaks=$(grep -rlaF -e "$pg_password" -e "$wrong_password" "$out" $driver_logs 2> /dev/null)
check "no output, record file, sent file or driver log holds a password${leaks:+ (in $leaks)}" \
  test -z "$leaks"

# --- the figures ------------------------------------------------------------------------
{
  counts=
  for file in "$out"/*.csv; do
    table=korvel_updates
    [[ $file == */shared.csv ]] && table=station_log
    counts+=" $(basename "$file" .csv) $(pg_record_lines "$file" | grep -c .)/$(pg_rows_of "$file" "$table" | grep -c .)"
  done
  echo "figures: record lines/rows found:$counts; rows in all: $(row_count) in korvel_updates, $(row_count station_log) in station_log"
  echo "figures: session to its line: success ${session_ms[success]:-?} ms, failure ${session_ms[failure]:-?} ms, up to date ${session_ms[up-to-date]:-?} ms, up to date with a server that never answers ${session_ms[silent]:-?} ms"
  echo "figures: three up-to-date sessions with the server up ${session_ms[three-up]:-?} ms (their own durations $(durations "$out/three-up.csv") ms), stopped ${session_ms[three-down]:-?} ms ($(durations "$out/three-down.csv") ms)"
  echo "figures: the driver's logs of korvel-cli: $(grep -c . <<< "$korvel_logs") files, $(cat $korvel_logs < /dev/null | wc -c) bytes"
  echo "figures: the queue of three lines in the database ${recovered_ms:-?} ms after the server started again"
  echo "rows as they stand:"
  ids=$(for run in success failure up-to-date; do pg_record_lines "$out/$run.csv" | awk -F, '{ print $NF }'; done)
  pg_psql -c "SELECT * FROM korvel_updates WHERE record_id IN ('$(paste -sd , <<< "$ids" | sed "s/,/','/g")')"
} | tee "$out/figures.txt"
echo "pg-record: $failures failed; logs in $out"
((failures == 0))
