target_sources(korvel_sim PRIVATE serial_line.cpp sim_adapter.cpp)
