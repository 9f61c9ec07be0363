korvel_test(sim_test sim_test.cpp)
korvel_test(sim_session_test sim_session_test.cpp)
