#!/bin/bash
# The update record's cases, the same against each real database the table files are for: a
# throw-away PostgreSQL or MariaDB server, or an SQLite file, each with its shipped table.
# Record files made by record_files.py go by korvel-cli --send-record, which needs no device:
#   a. every line is its row, every column: older lines of 14 columns (the program makes their
#      station and record_id), non-ASCII text, a comma, a double quote and a line break in a
#      field, empty identities as NULL;
#   b. --send-record killed (SIGKILL) at random moments of a file of 600 lines, then run to its
#      end: every line's row once, none lost;
#   c. lines that the DBA's rules refuse (a CHECK, a NOT NULL, a trigger; on SQLite, which
#      cannot add a constraint to a table, the first two made with the table): the lines after
#      them arrive, those refused do not, each named, and a second pass says so again and
#      sends nothing twice;
#   d. a key already there is known by the key alone: with the file of what was sent lost,
#      nothing goes twice and the lines count as there already; a line that a UNIQUE index of
#      the DBA's on another column refuses is a refusal;
#   e. the table emptied after everything went: every line goes again;
# and one real session of korvel-cli against korvel-sim serve, whose line arrives as its row;
# also --send-record without a record file yet, to a table that is not there, and with a mark
# it cannot open.
# It prints the figures of b and the time each part took. Every wait ends at its event; the
# ceilings are for a busy machine.
#
#   record_cases.sh postgresql|mariadb|sqlite <korvel-cli> <korvel-sim> <table.sql> <out>
set -u

kind=$1
cli=$2
sim=$3
table_sql=$4
out=$5
here=$(cd "$(dirname "$0")" && pwd)
files=$here/record_files.py

# --- the database: db_find, db_start (sets db, the connection), db_query and db_dba
# (statements as its owner), db_make_table, db_remove ------------------------------------------
export PGCLIENTENCODING=UTF8
case $kind in
  postgresql)
    source "$here/pg_server.sh"
    db_find() { pg_find; }
    db_start() { pg_start "$1" "$table_sql" && db=$pg_connection; }
    db_dba() { pg_psql -c "$1" > /dev/null; }
    db_remove() { pg_remove; }
    db_query() { pg_psql -t -A -c "$1"; }
    db_make_table() { sed -e "s/korvel_updates/$1/g" "${@:2}" "$table_sql" | pg_psql > /dev/null; }
    time_text="to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
    bridge_text="CASE WHEN bridge_pass THEN 'yes' ELSE 'no' END"
    json_array=json_build_array
    ;;
  mariadb)
    source "$here/mariadb_server.sh"
    db_find() { mdb_find; }
    db_start() { mdb_start "$1" "$table_sql" && db=$mdb_connection; }
    db_dba() { mdb_sql "$1" > /dev/null; }
    db_remove() { mdb_remove; }
    db_query() { mdb_sql "$1"; }
    db_make_table() {
      sed -e "s/korvel_updates/$1/g" "${@:2}" "$table_sql" |
        mdb_client mariadb --database="$mdb_database" &&
        mdb_sql "GRANT INSERT, SELECT ON $1 TO '$mdb_user'@'127.0.0.1'"
    }
    time_text="DATE_FORMAT(time, '%Y-%m-%dT%H:%i:%sZ')"
    bridge_text="CASE bridge_pass WHEN 1 THEN 'yes' WHEN 0 THEN 'no' ELSE bridge_pass END"
    json_array=JSON_ARRAY
    ;;
  sqlite)
    source "$here/sqlite_db.sh"
    db_find() { lite_find; }
    db_start() { lite_start "$1" "$table_sql" && db=$lite_connection; }
    db_dba() { lite_sql "$1" > /dev/null; }
    db_remove() { lite_remove; }
    db_query() { lite_sql "$1"; }
    db_make_table() { sed -e "s/korvel_updates/$1/g" "${@:2}" "$table_sql" | lite_sql ".read /dev/stdin"; }
    # What SQLite's date functions make of the text: the same instant, or NULL.
    time_text="COALESCE(strftime('%Y-%m-%dT%H:%M:%SZ', time), 'not a time: ' || time)"
    bridge_text="CASE bridge_pass WHEN 1 THEN 'yes' WHEN 0 THEN 'no' ELSE 'not 0 or 1: ' || bridge_pass END"
    json_array=json_array
    ;;
  *)
    echo "record_cases.sh: no database $kind"
    exit 64
    ;;
esac
db_find || exit 77

# The rows of table $1, one JSON array each, formatted as the record file has them.
db_rows() {
  db_query "SELECT $json_array($time_text, version, adapter_serial, x, y, h, b, s, image, result,
              result_meaning, final_level, $bridge_text, duration_ms, station, record_id)
            FROM $1"
}
db_count() { db_query "SELECT count(*) FROM $1"; }

mkdir -p "$out"
rm -rf "${out:?}"/*
unset DISPLAY WAYLAND_DISPLAY KORVEL_PORT KORVEL_RECORD_DB
export XDG_STATE_HOME=$out/state
source "$here/../linux/cli_runs.sh"
finish() {
  cleanup
  db_remove
}
trap finish EXIT

started=$SECONDS
if ! db_start "$(mktemp -d)"; then
  echo "FAIL: the $kind database did not start"
  exit 1
fi
echo "the $kind database ready in $((SECONDS - started)) s"
declare -A took
part_started=$SECONDS
part_took() { took[$1]=$((SECONDS - part_started)); part_started=$SECONDS; }

# send <run> <table> <record file>: one pass of --send-record; status[run], RUN.log, RUN.err
send() {
  timeout -s KILL 300 "$cli" --send-record --record "$out/$3" --record-db "$db" --record-table "$2" \
    < /dev/null > "$out/$1.log" 2> "$out/$1.err"
  status[$1]=$?
}
is() { [[ "$1" == "$2" ]]; }
# dba <statements>: what the database's owner does to the table
dba() {
  if ! db_dba "$1" > "$out/dba.log" 2>&1; then
    cat "$out/dba.log"
    echo "FAIL: the statements of the database's owner failed: $1"
    exit 1
  fi
}
# make_table <name> [sed options]: the shipped table under another name, for a case of its own
make_table() {
  if ! db_make_table "$@" > "$out/table-$1.log" 2>&1; then
    cat "$out/table-$1.log"
    echo "FAIL: cannot make the table $1"
    exit 1
  fi
}
# same_rows <table> <record file> [--absent ID]...: the table's rows are the file's lines
same_rows() {
  if ! db_rows "$1" > "$out/$1.rows" 2> "$out/$1.rows.err"; then
    sed 's/^/    /' "$out/$1.rows.err"
    return 1
  fi
  python3 "$files" compare "$out/$2" "$out/$1.rows" "${@:3}" > "$out/$1.compared" 2>&1
  local result=$?
  sed 's/^/    /' "$out/$1.compared"
  return $result
}
# The lines the program says the database refused, as their record_ids.
refused_ids() { grep -i 'refused' "$out/$1.err" | grep -oE '\b[0-9a-f]{32}\b' | sort -u; }
names_refused() { grep -i 'refused' "$out/$1.err" | grep -q "$2"; }
# The count of lines the program says were there already: none when it does not say.
there_already() { grep -ohE '[0-9]+ lines? there already' "$out/$1.log" "$out/$1.err" | grep -oE '^[0-9]+'; }
says_all_in() { grep -qE 'every line of .* is in the database' "$out/$1.log" "$out/$1.err"; }
show() { sed 's/^/    /' "$out/$1.err" "$out/$1.log" | head -n 8; }

# --- a. every line is its row ---------------------------------------------------------------
make_table every_line
python3 "$files" write lines "$out/lines.csv"
send lines every_line lines.csv
check "a. every line: --send-record ends 0 (got ${status[lines]})" is "${status[lines]}" 0
show lines
check "a. every line is its row, every column" same_rows every_line lines.csv
# --report on the table sums up what it does on the file, times in UTC whatever the server.
report_of() { "$cli" --report --record-table every_line "$@" 2>&1 | tail -n +2; }
check "a. --report on the table gives the figures of the file" \
  is "$(report_of --record-db "$db")" "$(report_of --record "$out/lines.csv")"
report_of --record-db "$db" | head -n 3

# No record file yet: nothing waits, and the database is asked all the same. A mark that
# cannot be opened: the lines that wait are counted, not said to be none.
send no-file every_line none.csv
check "no record file: --send-record ends 0 and says the database answers (got ${status[no-file]})" \
  grep -qE "^korvel-cli: .*none.csv does not exist yet, so nothing waits; the database answers\$" \
  "$out/no-file.log"
# A table that is not there: what to do first, the lines kept, then the driver's words.
# MariaDB tells a table the login has no right on, there or not, as an insert denied.
send no-table no_such_table lines.csv
check "no table: --send-record ends 1, says what to do and that the 8 lines wait (got ${status[no-table]})" \
  grep -qE "^korvel-cli: the database .+ (has no table no_such_table: create it|does not let korvel insert into no_such_table: give it INSERT) .+; 8 lines wait in .*lines.csv and are sent when it answers \(SQLSTATE .+\)\$" \
  "$out/no-table.err"
cp "$out/lines.csv" "$out/unmarked.csv"
mkdir "$out/unmarked.csv.sent"
send unmarked every_line unmarked.csv
check "a mark that cannot be opened: --send-record ends 1 and counts the 8 lines that wait (got ${status[unmarked]})" \
  grep -qE "^korvel-cli: 0 lines sent; 8 lines wait in .*unmarked.csv: cannot open .*unmarked.csv.sent" \
  "$out/unmarked.err"

# --- d(i). the file of what was sent lost: the key tells what is there already --------------
rm -f "$out/lines.csv.sent"
send resend every_line lines.csv
check "d. the sent file lost: --send-record ends 0 (got ${status[resend]})" is "${status[resend]}" 0
show resend
check "d. the sent file lost: nothing twice, every line its row" same_rows every_line lines.csv
check "d. the sent file lost: the 8 lines count as there already (said: $(there_already resend))" \
  is "$(there_already resend)" 8

# --- e. the table emptied after everything went ----------------------------------------------
dba "DELETE FROM every_line"
send emptied every_line lines.csv
check "e. the table emptied: --send-record ends 0 (got ${status[emptied]})" is "${status[emptied]}" 0
show emptied
check "e. the table emptied: every line went again, once" same_rows every_line lines.csv
part_took "a, d(i), e"

# --- b. killed at random moments ----------------------------------------------------------
total=600
make_table killed
python3 "$files" write many "$out/killed.csv" "$total"
seed=${KORVEL_TEST_SEED:-$RANDOM}
RANDOM=$seed
kills=() mid_way=0 kill_started=$(date +%s%3N)
for round in $(seq 1 20); do
  before=$(db_count killed)
  ((before < total && (round <= 10 || mid_way < 3))) || break
  target=$((before + 3 + RANDOM % 40))
  "$cli" --send-record --record "$out/killed.csv" --record-db "$db" --record-table killed \
    < /dev/null > "$out/killed-$round.log" 2> "$out/killed-$round.err" &
  sender=$!
  pids+=("$sender")
  deadline=$((SECONDS + 120))
  while kill -0 "$sender" 2> /dev/null && (($(db_count killed) < target)) && ((SECONDS < deadline)); do
    :
  done
  if kill -KILL "$sender" 2> /dev/null; then
    wait "$sender" 2> /dev/null
    rows=$(db_count killed)
    kills+=("$rows")
    ((rows > 0 && rows < total)) && mid_way=$((mid_way + 1))
  else
    wait "$sender"
    kills+=("ended by itself ($?) at $(db_count killed)")
    # A busy machine may look at the table too late for a kill: then again, on the table
    # emptied, which the sender takes for a table restored and fills again.
    ((mid_way < 3)) || break
    dba "DELETE FROM killed"
  fi
done
send killed-end killed killed.csv
kill_ms=$(($(date +%s%3N) - kill_started))
check "b. killed: the last --send-record ends 0 (got ${status[killed-end]})" is "${status[killed-end]}" 0
show killed-end
check "b. killed: at least 3 kills came mid-way (${mid_way} did)" test "$mid_way" -ge 3
check "b. killed: every line's row once, none lost" same_rows killed killed.csv
echo "figures: b. $total lines (20 of an older KORVEL), seed $seed: rows at each SIGKILL: ${kills[*]}; after the last pass $(db_count killed) rows; ${kill_ms} ms in all"
part_took "b"

# --- c. lines the DBA's rules refuse --------------------------------------------------------
if [[ $kind == sqlite ]]; then
  make_table refusing \
    -e "s/^\(  adapter_serial *varchar(64) *NOT NULL\)/\1 CHECK (adapter_serial <> 'REFUSE-ME')/" \
    -e "s/^\(  final_level *char(4)\)/\1 NOT NULL/"
  dba "CREATE TRIGGER refusing_rule BEFORE INSERT ON refusing
          WHEN NEW.image = 'BANNED ver. 00.01'
          BEGIN SELECT RAISE(ABORT, 'this image is banned on the line'); END"
else
  make_table refusing
  if [[ $kind == postgresql ]]; then
    dba "ALTER TABLE refusing ADD CONSTRAINT refusing_serial CHECK (adapter_serial <> 'REFUSE-ME');
            ALTER TABLE refusing ALTER COLUMN final_level SET NOT NULL;
            CREATE FUNCTION refusing_rule() RETURNS trigger LANGUAGE plpgsql AS \$\$
            BEGIN
              IF NEW.image = 'BANNED ver. 00.01' THEN
                RAISE EXCEPTION 'this image is banned on the line';
              END IF;
              RETURN NEW;
            END \$\$;
            CREATE TRIGGER refusing_rule BEFORE INSERT ON refusing
              FOR EACH ROW EXECUTE FUNCTION refusing_rule();"
  else
    dba "ALTER TABLE refusing ADD CONSTRAINT refusing_serial CHECK (adapter_serial <> 'REFUSE-ME'),
              MODIFY final_level char(4) CHARACTER SET ascii COLLATE ascii_bin NOT NULL;
            DELIMITER //
            CREATE TRIGGER refusing_rule BEFORE INSERT ON refusing FOR EACH ROW
            BEGIN
              IF NEW.image = 'BANNED ver. 00.01' THEN
                SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'this image is banned on the line';
              END IF;
            END //
            DELIMITER ;"
  fi
fi
refusals=$(python3 "$files" write refusing "$out/refusing.csv")
mapfile -t refused < <(cut -d " " -f 2 <<< "$refusals")
absent=()
for id in "${refused[@]}"; do absent+=(--absent "$id"); done
send refusing refusing refusing.csv
check "c. refused lines: --send-record ends 1 (got ${status[refusing]})" is "${status[refusing]}" 1
show refusing
while read -r rule id; do
  check "c. refused lines: the line that breaks the $rule rule is named refused" \
    names_refused refusing "$id"
done <<< "$refusals"
check "c. refused lines: the lines after them arrive, those refused do not" \
  same_rows refusing refusing.csv "${absent[@]}"
rows_before=$(db_count refusing)
send refusing-again refusing refusing.csv
check "c. refused lines, again: --send-record ends 1 (got ${status[refusing-again]})" \
  is "${status[refusing-again]}" 1
show refusing-again
check "c. refused lines, again: the same lines named refused" \
  is "$(refused_ids refusing-again)" "$(printf '%s\n' "${refused[@]}" | sort)"
check "c. refused lines, again: nothing sent twice ($rows_before rows before, $(db_count refusing) after)" \
  is "$(db_count refusing)" "$rows_before"
check "c. refused lines, again: the same rows" same_rows refusing refusing.csv "${absent[@]}"
part_took "c"

# --- d(ii). a UNIQUE index of the DBA's on another column -----------------------------------
make_table uniq
dba "CREATE UNIQUE INDEX uniq_serial ON uniq (adapter_serial)"
collides=$(python3 "$files" write unique "$out/uniq.csv" | cut -d ' ' -f 2)
send uniq uniq uniq.csv
check "d. another UNIQUE: --send-record ends 1 (got ${status[uniq]})" is "${status[uniq]}" 1
show uniq
check "d. another UNIQUE: the colliding line is named refused" names_refused uniq "$collides"
check "d. another UNIQUE: no line counts as there already (said: $(there_already uniq))" \
  is "$(there_already uniq | grep -v '^0$')" ""
check "d. another UNIQUE: it is not said that every line is in the database" \
  eval '! says_all_in uniq'
check "d. another UNIQUE: the other lines are their rows, the colliding one none" \
  same_rows uniq uniq.csv --absent "$collides"
part_took "d(ii)"

# --- a real session: the program's own line ------------------------------------------------
start_serve session --device S=01BF
start_cli session --once --record "$out/session.csv" --record-db "$db"
await_exit session "${cli_pid[session]}" 240
check "the real session: an up-to-date device ends 122 (got ${status[session]})" \
  is "${status[session]}" 122
check "the real session: nothing said of the database" \
  is "$(grep -c 'update record' "$out/session.err")" 0
grep 'update record' "$out/session.err" | head -n 3
check "the real session: its line is its row, every column" same_rows korvel_updates session.csv
part_took "the real session"

echo "figures: seconds taken: a, d(i), e ${took[a, d(i), e]}; b ${took[b]}; c ${took[c]}; d(ii) ${took[d(ii)]}; the real session ${took[the real session]}"
echo "record-cases $kind: $failures failed; logs in $out"
((failures == 0))
