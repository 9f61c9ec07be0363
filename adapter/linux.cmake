# The FT_ calls over the kernel's ftdi_sio driver, and the stop signals. Only the korvel
# programs link it: the tests and korvel-sim serve the calls with the simulator instead.
add_library(korvel_linux_serial STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/sysfs_ports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/linux_serial_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/port_users.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/stop_signals.cpp)
target_link_libraries(korvel_linux_serial PUBLIC korvel_core)

# ftdi_sio ports told as they come and go, from udev's monitor; only korvel-cli's stations
# wait on it, so no other program needs libudev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUDEV REQUIRED IMPORTED_TARGET libudev)
add_library(korvel_port_monitor STATIC ${CMAKE_CURRENT_LIST_DIR}/linux/port_monitor.cpp)
target_link_libraries(korvel_port_monitor PUBLIC korvel_linux_serial PRIVATE PkgConfig::LIBUDEV)
