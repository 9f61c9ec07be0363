target_sources(korvel_sim PRIVATE session_options.cpp session_run.cpp)
target_link_libraries(korvel_sim PUBLIC korvel_command_line)

# korvel-sim's command line and its commands, in a library the tests link too.
add_library(korvel_sim_command STATIC sim_command.cpp)
target_link_libraries(korvel_sim_command PUBLIC korvel_sim)
target_compile_definitions(korvel_sim_command PRIVATE KORVEL_VERSION="${PROJECT_VERSION}")

add_executable(korvel-sim korvel_sim_main.cpp)
target_link_libraries(korvel-sim PRIVATE korvel_sim_command)
include(${CMAKE_CURRENT_LIST_DIR}/serve_commands.cmake)
