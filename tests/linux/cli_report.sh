#!/bin/bash
# korvel-cli --report on a record file with older and newer lines, a repeated header and a
# broken line: the summary, --csv, --since, a record that is missing (the default file: an
# empty record; a named one: exit 1), a bad date, and a database that cannot be reached.
set -u
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state
unset KORVEL_RECORD_DB
failures=0
check() {  # what, command...
  if "${@:2}"; then echo "ok: $1"; else echo "FAIL: $1" && failures=$((failures + 1)); fi
}
has() {  # file, exact lines...
  local line
  for line in "${@:2}"; do grep -qxF -- "$line" "$1" || { echo "missing: '$line'"; cat "$1"; return 1; }; done
}
report() {  # name, arguments...: NAME.out, NAME.err, status in NAME.status
  "$cli" --report "${@:2}" > "$work/$1.out" 2> "$work/$1.err"
  echo $? > "$work/$1.status"
}
status() { cat "$work/$1.status"; }

record=$work/updates.csv
printf '%s\r\n' \
  'time,version,adapter_serial,X,Y,H,B,S,image,result,result_meaning,final_level,bridge_pass,duration_ms' \
  '2026-01-05T08:00:00Z,1.1,FT1A,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,0,done,0185,no,40000' \
  '2026-01-05T09:00:00Z,1.1,FT1A,3,1,0100,0200,0185,SOLVAN_EN ver. 01.85,122,up to date,,no,1000' \
  'time,version,adapter_serial,X,Y,H,B,S,image,result,result_meaning,final_level,bridge_pass,duration_ms,station,record_id' \
  '2026-02-01T10:00:00Z,1.2,FT9Z,3,1,0100,0200,0184,SOLVAN_EN ver. 01.85,201,an image record failed,,yes,12000,pc1,id1' \
  "2026-02-02T10:00:00Z,1.2,FT9Z,3,1,0100,0200,0184,'=SUM(A1),0,done,0185,yes,50000,pc1,id2" \
  '2026-02-03T10:00:00Z,1.2,FT9Z,3' > "$record"

report summary --record "$record"
# The median of the four is the lower of the two in the middle, 12000 ms of 1000, 12000, 40000
# and 50000: a duration that was measured.
check "the summary exits 0" test "$(status summary)" = 0
check "the summary: period, lines, each table" has "$work/summary.out" \
  'Period:  2026-01-05T08:00:00Z to 2026-02-02T10:00:00Z' \
  'Lines:   4 updates; 1 line skipped: neither a header nor a line of the record' \
  '  =SUM(A1)                   0        1  done' \
  '                           201        1  an image record failed' \
  '  FT9Z     done              1   50.0 %' \
  '           failed            1   50.0 %' \
  '  (every image)               4  12.0 s'
check "the summary fits 80 columns" test "$(wc -L < "$work/summary.out")" -le 80

report csv --record "$record" --csv
check "--csv exits 0" test "$(status csv)" = 0
check "--csv: a row per adapter, image and result; a formula stays text" has "$work/csv.out" \
  'adapter_serial,image,result,result_meaning,updates,failed,median_duration_ms,first_time,last_time,category' \
  "FT9Z,'=SUM(A1),0,done,1,0,50000,2026-02-02T10:00:00Z,2026-02-02T10:00:00Z,done" \
  'FT9Z,SOLVAN_EN ver. 01.85,201,an image record failed,1,1,12000,2026-02-01T10:00:00Z,2026-02-01T10:00:00Z,failed'
check "--csv tells of the skipped line on stderr" has "$work/csv.err" \
  'korvel-cli: 1 line skipped: neither a header nor a line of the record'

report since --record "$record" --since 2026-02-01
check "--since: only the updates from that day on" has "$work/since.out" \
  "Record:  $record, since 2026-02-01T00:00:00Z" \
  'Period:  2026-02-01T10:00:00Z to 2026-02-02T10:00:00Z'
report later --record "$record" --since 2027-01-01T00:00:00Z
check "--since after the last update: an empty report, exit 0" has "$work/later.out" \
  "No updates recorded since 2027-01-01T00:00:00Z in $record."
check "an empty report exits 0" test "$(status later)" = 0

report bad-date --record "$record" --since 2026/02/01
check "a bad date exits 64" test "$(status bad-date)" = 64
check "a bad date names the forms" test "$(head -1 "$work/bad-date.err")" = \
  "korvel-cli: --since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), not '2026/02/01'"

report missing --record "$work/none.csv"
check "a named record file that is missing exits 1" test "$(status missing)" = 1
check "a named record file that is missing is named" has "$work/missing.err" \
  "korvel-cli: the record file $work/none.csv does not exist: check the name given with --record"
report default
check "a missing default file is an empty record, exit 0" test "$(status default)" = 0
check "a missing default file says nothing is recorded yet" has "$work/default.out" \
  "No updates recorded yet: $XDG_STATE_HOME/korvel/updates.csv does not exist."

# A station's connection in the environment does not take the place of a file named.
KORVEL_RECORD_DB='Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1' report file-first --record "$record"
check "--record FILE is read though KORVEL_RECORD_DB is set" cmp "$work/file-first.out" "$work/summary.out"
report no-server --record-db 'Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=1;Uid=k;Pwd=hunter2'
check "a database that cannot be reached exits 1" test "$(status no-server)" = 1
check "its failure names the SQLSTATE" grep -q '^korvel-cli: the table korvel_updates of the database cannot be read: SQLSTATE ' "$work/no-server.err"
check "its failure does not tell the password" bash -c "! grep -q hunter2 '$work/no-server.err' '$work/no-server.out'"

((failures == 0)) || { echo "$failures checks failed"; exit 1; }
