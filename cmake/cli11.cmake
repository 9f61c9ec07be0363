# korvel_cli11: libcli11-dev, header-only, for every program's command line.
include(${CMAKE_CURRENT_LIST_DIR}/cross_headers.cmake)
add_library(korvel_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  korvel_cross_headers(korvel_cli11 CLI/CLI.hpp)
else()
  find_package(CLI11 2.1 CONFIG REQUIRED)
  target_link_libraries(korvel_cli11 INTERFACE CLI11::CLI11)
endif()
