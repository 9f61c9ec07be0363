# korvel-cli: its command line and its terminal view; tests/linux/cli_pty.sh runs the program.
korvel_test(cli_test cli_test.cpp)
target_link_libraries(cli_test PRIVATE korvel_cli)

# The JSON event stream, each line it makes checked against the shipped schema.
korvel_test(events_test events_test.cpp)
target_link_libraries(events_test PRIVATE korvel_cli)
target_compile_definitions(events_test PRIVATE
  KORVEL_VALIDATE_EVENTS="${CMAKE_CURRENT_SOURCE_DIR}/validate_events.py"
  KORVEL_EVENT_SCHEMA="${PROJECT_SOURCE_DIR}/events/schema/korvel-events.schema.json")

# The station board of korvel-cli --each-adapter, without a terminal.
korvel_test(station_board_test station_board_test.cpp)
target_link_libraries(station_board_test PRIVATE korvel_cli)
