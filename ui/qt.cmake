# korvel on Linux: the Qt 6 window over the core and the kernel's serial driver.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# The window, its hooks and the entry point, in a library the window tests link too.
add_library(korvel_qt STATIC
  ${CMAKE_CURRENT_LIST_DIR}/qt/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt/about_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt/qt_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt/program.cpp)
target_link_libraries(korvel_qt PUBLIC korvel_core Qt6::Widgets)
set_target_properties(korvel_qt PROPERTIES AUTOMOC ON)
# The catalogue has a member named `slots`, which Qt would otherwise take for its keyword.
target_compile_definitions(korvel_qt PUBLIC QT_NO_KEYWORDS)
qt_add_resources(korvel_qt korvel_pictures
  PREFIX /korvel
  BASE ${CMAKE_CURRENT_LIST_DIR}/resources
  FILES ${CMAKE_CURRENT_LIST_DIR}/resources/logo.bmp ${CMAKE_CURRENT_LIST_DIR}/resources/korvel.ico)

add_executable(korvel ${CMAKE_CURRENT_LIST_DIR}/qt/main.cpp)
target_link_libraries(korvel PRIVATE korvel_qt korvel_linux_serial)
