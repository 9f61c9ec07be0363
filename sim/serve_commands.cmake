# korvel-sim serve and run: the simulated device on a pseudo-terminal, and gadget, behind a
# USB FT232R; Linux only.
if(NOT WIN32)
  add_library(korvel_sim_pty STATIC
    ${CMAKE_CURRENT_LIST_DIR}/device_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pty_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serve_commands.cpp
    # korvel-sim gadget: the same devices behind a USB FT232R made with configfs and FunctionFS.
    ${CMAKE_CURRENT_LIST_DIR}/usb_gadget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gadget_command.cpp)
  target_link_libraries(korvel_sim_pty PUBLIC korvel_sim korvel_linux_serial)
  # `run` starts the korvel built alongside unless told otherwise.
  target_compile_definitions(korvel_sim_pty PRIVATE KORVEL_PROGRAM_PATH="$<TARGET_FILE:korvel>")
  target_link_libraries(korvel_sim_command PUBLIC korvel_sim_pty)

  # The benchmark of programming over the pseudo-terminal: `cmake --build <dir> --target
  # bench-linux`. Not a test: it takes real time and its figures depend on the machine.
  add_executable(korvel-bench-pty ${PROJECT_SOURCE_DIR}/bench/pty_bench.cpp)
  target_link_libraries(korvel-bench-pty PRIVATE korvel_sim_pty korvel_linux_serial)
  add_custom_target(bench-linux COMMAND korvel-bench-pty USES_TERMINAL)
  # The same with the system calls of an update and the idle stations' processor share, in
  # one table: `cmake --build <dir> --target bench-wire`.
  add_custom_target(bench-wire
    COMMAND bash ${PROJECT_SOURCE_DIR}/bench/wire_bench.sh ${CMAKE_BINARY_DIR}
    DEPENDS korvel-bench-pty korvel-sim korvel-cli USES_TERMINAL)
endif()
