# The update record's database: korvel-cli against korvel-sim serve sending to a throw-away
# PostgreSQL server that the script starts; skipped where the server's programs are missing.
add_test(NAME record_db_postgresql
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/record_db/pg_record.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim>
          ${PROJECT_SOURCE_DIR}/record_db/tables/postgresql.sql
          ${CMAKE_CURRENT_BINARY_DIR}/record-db-postgresql)
set_tests_properties(record_db_postgresql PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 600 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# The same cases against each database there is a table file for: record files sent by
# korvel-cli --send-record (every column, SIGKILL at random moments, the DBA's rules refusing
# lines, a key already there, the table emptied) and one real session against korvel-sim
# serve; skipped where the database's programs or its ODBC driver are missing.
foreach(database postgresql mariadb sqlite)
  add_test(NAME record_db_cases_${database}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/record_db/record_cases.sh ${database}
            $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim>
            ${PROJECT_SOURCE_DIR}/record_db/tables/${database}.sql
            ${CMAKE_CURRENT_BINARY_DIR}/record-db-cases-${database})
  set_tests_properties(record_db_cases_${database} PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS realtime RESOURCE_LOCK pseudo_terminals)
endforeach()
