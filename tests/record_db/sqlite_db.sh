# A throw-away SQLite database for the tests of the update record's database, sourced by their
# scripts as pg_server.sh is: a file in a temporary folder made with sqlite3 from the shipped
# table, reached through SQLite's ODBC driver.
#
#   lite_find || exit 77        sqlite3 and the ODBC driver, or a line why not
#   lite_start <folder> <table.sql>  makes the file; sets lite_file and lite_connection
#   lite_sql <statement>        runs statements on it, rows separated by | without a header
#   lite_remove                 removes its folder; the caller's EXIT trap calls it

lite_driver=SQLite3

lite_find() {
  if ! command -v sqlite3 > /dev/null; then
    echo "SKIP: sqlite3 is missing; bash tools/setup.sh installs it"
    return 1
  fi
  if ! odbcinst -q -d -n "$lite_driver" > /dev/null 2>&1 && ! grep -qsF "[$lite_driver]" /etc/odbcinst.ini; then
    echo "SKIP: the ODBC driver '$lite_driver' is missing (libsqliteodbc); bash tools/setup.sh installs it"
    return 1
  fi
}

lite_start() {
  lite_folder=$1
  mkdir -p "$lite_folder"
  lite_file=$lite_folder/line.db
  sqlite3 -bail "$lite_file" < "$2" || return 1
  lite_connection="Driver=$lite_driver;Database=$lite_file"
}

# A sender may hold the file's lock for a moment: wait for it rather than fail.
lite_sql() { sqlite3 -bail -batch -noheader -cmd '.timeout 20000' "$lite_file" "$1"; }

lite_remove() {
  [[ -n ${lite_folder:-} && -d $lite_folder ]] && rm -rf "$lite_folder"
  return 0
}
