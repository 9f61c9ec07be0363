# A throw-away MariaDB server for the tests of the update record's database, sourced by their
# scripts as pg_server.sh is: a data folder in a temporary folder made by mariadb-install-db,
# the server on 127.0.0.1 only at a free port, its unix socket in that folder for the server's
# root alone, the login korvel with a password and INSERT and SELECT alone on the shipped table
# in the database line.
# The server refuses to run as root, so as root it runs as the account mysql that Debian's
# package creates. The tests' own changes to the table go as the server's root, by its socket.
#
#   mdb_find || exit 77       the server's programs and the ODBC driver, or a line why not
#   mdb_start <folder> <table.sql>  makes and starts it; sets mdb_port and mdb_connection
#   mdb_sql <statement>       runs statements as the server's root in the database line,
#                             rows tab-separated without a header
#   mdb_remove                stops it and removes its folder; the caller's EXIT trap calls it

mdb_user=korvel
mdb_password=secret-Pw-4q9m
mdb_database=line
mdb_driver='MariaDB Unicode'

mdb_find() {
  local program
  for program in mariadb-install-db mariadbd mariadb mariadb-admin; do
    if ! command -v "$program" > /dev/null && [[ ! -x /usr/sbin/$program ]]; then
      echo "SKIP: $program is missing (mariadb-server, mariadb-client); bash tools/setup.sh installs it"
      return 1
    fi
  done
  if ! odbcinst -q -d -n "$mdb_driver" > /dev/null 2>&1 && ! grep -qsF "[$mdb_driver]" /etc/odbcinst.ini; then
    echo "SKIP: the ODBC driver '$mdb_driver' is missing (odbc-mariadb); bash tools/setup.sh installs it"
    return 1
  fi
}

mdb_server() { command -v mariadbd || echo /usr/sbin/mariadbd; }

mdb_client() {  # mdb_client <program> <options>: a client as the server's root, by its socket
  "$1" --defaults-file="$mdb_folder/my.cnf" --socket="$mdb_folder/data/server.sock" --user=root \
    "${@:2}"
}

mdb_start() {
  mdb_folder=$1
  mkdir -p "$mdb_folder/data"
  local account=()
  if ((EUID == 0)); then
    chmod 0711 "$mdb_folder"
    chown mysql: "$mdb_folder/data"
    account=(--user=mysql)
  fi
  # A test's server: no binary log, no durability, little memory, no name lookups.
  cat > "$mdb_folder/my.cnf" << CONF
[client]
default-character-set = utf8mb4
[mysqld]
datadir = $mdb_folder/data
socket = $mdb_folder/data/server.sock
pid-file = $mdb_folder/data/server.pid
log-error = $mdb_folder/data/server.log
bind-address = 127.0.0.1
skip-name-resolve
character-set-server = utf8mb4
collation-server = utf8mb4_unicode_ci
innodb-buffer-pool-size = 16M
innodb-log-file-size = 8M
innodb-flush-log-at-trx-commit = 0
innodb-doublewrite = 0
max-connections = 40
CONF
  chmod 0644 "$mdb_folder/my.cnf"
  mariadb-install-db --defaults-file="$mdb_folder/my.cnf" "${account[@]}" --skip-test-db \
    --auth-root-authentication-method=normal > "$mdb_folder/install.log" 2>&1 ||
    { cat "$mdb_folder/install.log"; return 1; }
  chmod 0700 "$mdb_folder/data"  # the socket is for the test alone
  local attempt
  for attempt in 1 2 3; do
    mdb_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    # Started from a subshell, the server is no child of the caller, whose `wait` (in the
    # cleanup of cli_runs.sh) would wait for it.
    mdb_pid=$(
      "$(mdb_server)" --defaults-file="$mdb_folder/my.cnf" "${account[@]}" --port="$mdb_port" \
        > "$mdb_folder/server.out" 2>&1 &
      echo $!
    )
    local deadline=$((SECONDS + 60))
    until mdb_client mariadb-admin --connect-timeout=5 ping > /dev/null 2>&1; do
      kill -0 "$mdb_pid" 2> /dev/null && ((SECONDS < deadline)) || break
      sleep 0.2
    done
    mdb_client mariadb-admin ping > /dev/null 2>&1 && break
    kill -KILL "$mdb_pid" 2> /dev/null
    mdb_pid= mdb_port=
  done
  [[ -n $mdb_port ]] || { tail -n 20 "$mdb_folder/data/server.log"; return 1; }
  # The server's root is the socket's alone, without a password.
  mdb_client mariadb --batch --skip-column-names -e "
    SELECT CONCAT('DROP USER ', QUOTE(user), '@', QUOTE(host), ';') FROM mysql.user
      WHERE user = 'root' AND host <> 'localhost'" | mdb_client mariadb || return 1
  mdb_client mariadb -e "
    CREATE DATABASE $mdb_database CHARACTER SET utf8mb4;
    CREATE USER '$mdb_user'@'127.0.0.1' IDENTIFIED BY '$mdb_password';" || return 1
  mdb_sql "$(cat "$2")" || return 1
  mdb_sql "GRANT INSERT, SELECT ON $mdb_database.korvel_updates TO '$mdb_user'@'127.0.0.1'" || return 1
  mdb_connection="Driver=$mdb_driver;Server=127.0.0.1;Port=$mdb_port;Database=$mdb_database;Uid=$mdb_user;Pwd=$mdb_password"
}

mdb_sql() {
  mdb_client mariadb --batch --skip-column-names --raw --database="$mdb_database" -e "$1"
}

mdb_remove() {
  [[ -n ${mdb_folder:-} && -d $mdb_folder ]] || return 0
  if [[ -n ${mdb_pid:-} ]] && kill -0 "$mdb_pid" 2> /dev/null; then
    kill -TERM "$mdb_pid"
    local deadline=$((SECONDS + 30))
    while kill -0 "$mdb_pid" 2> /dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL "$mdb_pid" 2> /dev/null
  fi
  rm -rf "$mdb_folder"
}
