# korvel_cli11: libcli11-dev, header-only, for every program's command line. A cross build
# gets its folder alone: the whole of /usr/include would put the build machine's C library
# before mingw's.
add_library(korvel_cli11 INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(KORVEL_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH REQUIRED)
  set(cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${cli11_include})
  file(CREATE_LINK ${KORVEL_CLI11_DIR}/CLI ${cli11_include}/CLI SYMBOLIC)
  target_include_directories(korvel_cli11 SYSTEM INTERFACE ${cli11_include})
else()
  find_package(CLI11 2.1 CONFIG REQUIRED)
  target_link_libraries(korvel_cli11 INTERFACE CLI11::CLI11)
endif()
