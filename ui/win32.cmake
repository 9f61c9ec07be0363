# korvel.exe: the Win32 window over the core, with its resources. Linked statically so that
# it needs no DLL beyond Windows' own and the vendor's ftd2xx.dll, loaded at run time.
enable_language(RC)

add_executable(korvel WIN32
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/win_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/main_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/win32/win32_hooks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/korvel.rc)
# winmm: the 1 ms timer resolution for the pauses.
target_link_libraries(korvel PRIVATE korvel_core winmm)
# windres finds the pictures through the include path; a new picture rebuilds the resources.
target_include_directories(korvel PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/resources)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/resources/korvel.rc APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/resource_ids.h
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/korvel.ico
  ${CMAKE_CURRENT_SOURCE_DIR}/resources/logo.bmp)
target_link_options(korvel PRIVATE -static -mwindows $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(korvel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
