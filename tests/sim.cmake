korvel_test(sim_test sim_test.cpp)
korvel_test(ft232r_chip_test ft232r_chip_test.cpp)
korvel_test(sim_session_test sim_session_test.cpp)
target_link_libraries(sim_session_test PRIVATE korvel_sim_command)
target_compile_definitions(sim_session_test PRIVATE KORVEL_VERSION="${PROJECT_VERSION}")

# Seeded korvel-sim session runs across every simulated fault; no false success may pass.
add_executable(korvel-fault-matrix fault_matrix.cpp)
target_link_libraries(korvel-fault-matrix PRIVATE korvel_sim)
add_test(NAME fault_matrix COMMAND korvel-fault-matrix $<TARGET_FILE:korvel-sim>)
set_tests_properties(fault_matrix PROPERTIES TIMEOUT 900)
