target_sources(korvel_sim PRIVATE serial_line.cpp sim_adapter.cpp turnarounds.cpp)
# The FT232R as its USB host sees it, a model that korvel-sim gadget serves.
target_sources(korvel_sim PRIVATE ft232r_chip.cpp)
