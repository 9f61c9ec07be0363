# The Linux program: the serial driver, the Qt window and korvel against korvel-sim serve.
# The tests on pseudo-terminals take turns: a program whose terminal was pulled out opens its
# path again, and a pseudo-terminal opened meanwhile by another test may have that path.
korvel_test(linux_serial_driver_test REALTIME PSEUDO_TERMINALS linux/serial_driver_test.cpp)
target_link_libraries(linux_serial_driver_test PRIVATE korvel_linux_serial korvel_sim_pty)

find_package(Qt6 REQUIRED COMPONENTS Test)
korvel_test(linux_qt_window_test REALTIME linux/qt_window_test.cpp)
target_link_libraries(linux_qt_window_test PRIVATE korvel_qt Qt6::Test)

# The bar under the window's lines, at scale 1 and again with the whole window at scale 2.
korvel_test(linux_qt_progress_bar_test REALTIME linux/qt_progress_bar_test.cpp)
target_link_libraries(linux_qt_progress_bar_test PRIVATE korvel_qt Qt6::Test)
# The window during a run stays there as window-progress.png (window-progress@2x.png at scale 2).
target_compile_definitions(linux_qt_progress_bar_test PRIVATE
  KORVEL_PICTURE_DIR="${CMAKE_CURRENT_BINARY_DIR}/qt-progress-bar")
gtest_discover_tests(linux_qt_progress_bar_test DISCOVERY_TIMEOUT 120 TEST_SUFFIX .scale2
  PROPERTIES LABELS realtime ENVIRONMENT QT_SCALE_FACTOR=2)

korvel_test(linux_qt_program_test REALTIME linux/qt_program_test.cpp)
target_link_libraries(linux_qt_program_test PRIVATE korvel_qt)

korvel_test(linux_pty_server_test REALTIME PSEUDO_TERMINALS linux/pty_server_test.cpp)
target_link_libraries(linux_pty_server_test PRIVATE korvel_sim_pty korvel_sim_command)

# korvel against korvel-sim serve under Xvfb; the screenshots stay in linux-e2e/.
add_test(NAME linux_e2e_pty
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/e2e_pty.sh
          $<TARGET_FILE:korvel> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/linux-e2e)
set_tests_properties(linux_e2e_pty PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals ENVIRONMENT QT_QPA_PLATFORM=xcb)

# The command lines of every Linux program, good and bad; no adapter, no display.
add_test(NAME linux_command_lines
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/command_lines.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel> $<TARGET_FILE:korvel-sim>
          ${PROJECT_VERSION} ${CMAKE_CURRENT_BINARY_DIR}/command-lines)

# korvel-cli against korvel-sim serve, its output into pipes and onto a terminal; no display.
add_test(NAME linux_cli_pty
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_pty.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${PROJECT_VERSION}
          ${CMAKE_CURRENT_BINARY_DIR}/cli-pty)
set_tests_properties(linux_cli_pty PROPERTIES
  TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

add_test(NAME linux_udev_rule
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/udev_rule_test.sh
          ${PROJECT_SOURCE_DIR}/tools/70-korvel-ft232r.rules)

# korvel-cli --each-adapter against two simulated FT232Rs at once; no display.
add_test(NAME linux_cli_stations
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_stations.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim>)
set_tests_properties(linux_cli_stations PROPERTIES
  TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# korvel-cli --report on a record file, and on a database that cannot be reached.
add_test(NAME linux_cli_report
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_report.sh $<TARGET_FILE:korvel-cli>)

# korvel-cli --list against simulated FT232Rs, its JSON checked against its schema; no display.
add_test(NAME linux_cli_list
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_list.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim>
          ${PROJECT_SOURCE_DIR}/events/schema/adapter_listed.schema.json)
set_tests_properties(linux_cli_list PROPERTIES
  TIMEOUT 600 LABELS realtime RESOURCE_LOCK pseudo_terminals)

korvel_test(linux_port_users_test linux/port_users_test.cpp)
target_link_libraries(linux_port_users_test PRIVATE korvel_linux_serial)

korvel_test(linux_port_monitor_test linux/port_monitor_test.cpp)
target_link_libraries(linux_port_monitor_test PRIVATE korvel_port_monitor korvel_sim_pty)

# korvel-cli --json against korvel-sim serve, every event checked against the shipped schema.
add_test(NAME linux_cli_json
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_json.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim>
          ${CMAKE_CURRENT_SOURCE_DIR}/validate_events.py
          ${PROJECT_SOURCE_DIR}/events/schema/korvel-events.schema.json
          ${CMAKE_CURRENT_BINARY_DIR}/cli-json)
set_tests_properties(linux_cli_json PROPERTIES
  TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# The man pages as man renders them, checked against the programs' --help.
add_test(NAME package_man_pages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/man_pages.sh ${CMAKE_BINARY_DIR}/packaging/man
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel> $<TARGET_FILE:korvel-sim>)

# The README, --help and the man pages name the same options, exit statuses and environment.
add_test(NAME package_one_story
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/one_story.sh ${CMAKE_BINARY_DIR}/packaging/man
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel> $<TARGET_FILE:korvel-sim>
          ${PROJECT_SOURCE_DIR}/README.md)

# tools/demo.sh without a display: korvel-cli's terminal view in real time.
add_test(NAME linux_demo_headless
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/demo_headless.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/demo-headless.log)
set_tests_properties(linux_demo_headless PROPERTIES
  TIMEOUT 600 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# The time left korvel-cli estimates against the real time of an update; no display.
add_test(NAME linux_cli_estimate
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_estimate.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/cli-estimate)
set_tests_properties(linux_cli_estimate PROPERTIES
  TIMEOUT 600 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# korvel-cli --each-adapter on a terminal (tmux) 50 columns wide: the station board.
add_test(NAME linux_cli_board
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_board.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/cli-board)
set_tests_properties(linux_cli_board PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# korvel-cli --each-adapter on a terminal (tmux) resized from 200 columns to 50, 30 and back
# while its stations program: the board drawn again, nothing left of its old rows.
add_test(NAME linux_cli_board_resize
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_board_resize.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/cli-board-resize)
set_tests_properties(linux_cli_board_resize PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# One --each-adapter run with a station for each category of update: the board, the totals and
# --report count them alike.
add_test(NAME linux_cli_counts
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_counts.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/cli-counts)
set_tests_properties(linux_cli_counts PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# korvel-cli when the adapter cannot be had, and the serial number of a port given by its node.
add_test(NAME linux_cli_errors
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_errors.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/cli-errors)
set_tests_properties(linux_cli_errors PROPERTIES
  TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# Every Linux program stopped by SIGINT, SIGTERM and SIGHUP while it writes a device, with and
# without a record database (SQLite): the status, the record line, the flash left unmatched.
add_test(NAME linux_stop_signals
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/stop_signals.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel> $<TARGET_FILE:korvel-sim>
          ${PROJECT_SOURCE_DIR}/record_db/tables/sqlite.sql ${CMAKE_CURRENT_BINARY_DIR}/stop-signals)
set_tests_properties(linux_stop_signals PROPERTIES
  SKIP_RETURN_CODE 77 TIMEOUT 900 LABELS realtime RESOURCE_LOCK pseudo_terminals)

# korvel-cli on a terminal stopped in mid-programming, the terminal also on hold; no display.
add_test(NAME linux_cli_terminal_stop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/linux/cli_terminal_stop.sh
          $<TARGET_FILE:korvel-cli> $<TARGET_FILE:korvel-sim> ${CMAKE_CURRENT_BINARY_DIR}/cli-terminal-stop)
set_tests_properties(linux_cli_terminal_stop PROPERTIES
  TIMEOUT 600 LABELS realtime RESOURCE_LOCK pseudo_terminals)
