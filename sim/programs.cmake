target_sources(korvel_sim PRIVATE session_options.cpp session_run.cpp)

add_executable(korvel-sim korvel_sim_main.cpp)
target_link_libraries(korvel-sim PRIVATE korvel_sim)
include(${CMAKE_CURRENT_LIST_DIR}/serve_commands.cmake)
