# A throw-away PostgreSQL server for the tests of the update record's database, sourced by
# their scripts: a cluster in a temporary folder, listening on 127.0.0.1 only at a free port,
# with password logins (SCRAM), the role korvel and the database line holding the shipped
# table. initdb refuses to run as root, so as root the server runs as the account postgres
# that Debian's package creates.
#
#   pg_find || exit 77      the server's programs, or a line why they are missing
#   pg_start <folder> <table.sql>  makes and starts it; sets pg_port and pg_connection
#   pg_stop / pg_restart    stops it, starts it again at the same port
#   pg_psql <psql options>  psql as korvel in the database line
#   pg_sql <statement>      runs one statement there, rows as CSV without a header
#   pg_remove               stops it and removes its folder; the caller's EXIT trap calls it
#   pg_record_lines <file>  the update record's lines without header and line end, up to
#                           their record_id
#   pg_rows_of <file> [table]  the rows of those lines, as the record file has them

pg_user=korvel
pg_password=secret-Pw-7f3k
pg_database=line

pg_find() {
  local initdb
  initdb=$(ls -d /usr/lib/postgresql/*/bin/initdb 2> /dev/null | sort -V | tail -n 1)
  [[ -n $initdb ]] || initdb=$(command -v initdb)
  if [[ -z $initdb ]]; then
    echo "SKIP: the PostgreSQL server's programs (initdb, pg_ctl) are missing; bash tools/setup.sh installs them"
    return 1
  fi
  pg_bin=$(dirname "$initdb")
  if ! command -v psql > /dev/null; then
    echo "SKIP: psql is missing; bash tools/setup.sh installs it"
    return 1
  fi
}

# Runs a server program as the cluster's owner.
pg_as_owner() {
  if ((EUID == 0)); then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pg_ctl_run() {  # pg_ctl_run start|stop [options]
  local action=$1
  shift
  pg_as_owner "$pg_bin/pg_ctl" -D "$pg_folder/data" -l "$pg_folder/server.log" -w -t 60 \
    "$action" "$@" > /dev/null
}

pg_start() {
  pg_folder=$1
  mkdir -p "$pg_folder/data"
  if ((EUID == 0)); then
    chmod 0711 "$pg_folder"
    chown postgres: "$pg_folder/data"
    touch "$pg_folder/server.log" && chown postgres: "$pg_folder/server.log"
  fi
  printf '%s\n' "$pg_password" > "$pg_folder/password"
  chmod 0644 "$pg_folder/password"
  pg_as_owner "$pg_bin/initdb" -D "$pg_folder/data" -U "$pg_user" --auth=scram-sha-256 \
    --pwfile="$pg_folder/password" -E UTF8 --locale=C.UTF-8 > "$pg_folder/initdb.log" 2>&1 ||
    { cat "$pg_folder/initdb.log"; return 1; }
  rm -f "$pg_folder/password"
  # A test's server: no unix socket, no durability, little memory.
  cat >> "$pg_folder/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 40
CONF
  local attempt
  for attempt in 1 2 3; do
    pg_port=$(pg_free_port)
    sed -i '/^port = /d' "$pg_folder/data/postgresql.conf"
    echo "port = $pg_port" >> "$pg_folder/data/postgresql.conf"
    pg_ctl_run start && break
    pg_port=
  done
  [[ -n $pg_port ]] || { tail -n 20 "$pg_folder/server.log"; return 1; }
  PGPASSWORD=$pg_password psql -h 127.0.0.1 -p "$pg_port" -U "$pg_user" -d postgres -X -q \
    -v ON_ERROR_STOP=1 -c "CREATE DATABASE $pg_database" || return 1
  PGPASSWORD=$pg_password psql -h 127.0.0.1 -p "$pg_port" -U "$pg_user" -d "$pg_database" -X -q \
    -v ON_ERROR_STOP=1 -f "$2" || return 1
  pg_connection="Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$pg_port;Database=$pg_database;Uid=$pg_user;Pwd=$pg_password"
}

pg_stop() { pg_ctl_run stop -m fast; }
pg_restart() { pg_ctl_run start; }

pg_psql() {
  PGPASSWORD=$pg_password psql -h 127.0.0.1 -p "$pg_port" -U "$pg_user" -d "$pg_database" -X -q \
    -v ON_ERROR_STOP=1 "$@"
}
pg_sql() { pg_psql --csv -t -c "$1"; }

pg_remove() {
  [[ -n ${pg_folder:-} && -d $pg_folder ]] || return 0
  [[ -f $pg_folder/data/postmaster.pid ]] && pg_ctl_run stop -m immediate 2> /dev/null
  rm -rf "$pg_folder"
}

pg_record_lines() {
  # The table's columns are the line's up to its record_id; the link-health ones after it are
  # the file's alone.
  [[ -f $1 ]] || return 0
  python3 -c '
import csv, sys
writer = csv.writer(sys.stdout, lineterminator="\n")
for row in csv.reader(open(sys.argv[1], newline="", encoding="utf-8", errors="replace")):
    if row and row[0] != "time":
        writer.writerow(row[:16])' "$1"
}

# The rows of table $2 (korvel_updates) whose record_id is one of record file $1's, each
# formatted as its line there, in the order they were inserted.
pg_rows_of() {
  local ids
  ids=$(pg_record_lines "$1" | awk -F, '{ printf "%s'\''%s'\''", (NR > 1 ? "," : ""), $NF }')
  [[ -n $ids ]] || return 0
  pg_sql "SELECT to_char(time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), version,
            adapter_serial, x, y, h, b, s, image, result, result_meaning, final_level,
            CASE WHEN bridge_pass THEN 'yes' ELSE 'no' END, duration_ms, station, record_id
          FROM ${2:-korvel_updates} WHERE record_id IN ($ids) ORDER BY xmin::text::bigint"
}
