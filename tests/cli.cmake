# korvel-cli: its command line and its terminal view; tests/linux/cli_pty.sh runs the program.
korvel_test(cli_test cli_test.cpp)
target_link_libraries(cli_test PRIVATE korvel_cli korvel_json)
