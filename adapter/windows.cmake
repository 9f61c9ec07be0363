# The D2XX calls on Windows: the vendor's ftd2xx.dll, loaded at run time; and the 1 ms timer
# resolution for the pauses, from winmm.
target_sources(korvel_core PRIVATE windows/ftd2xx_library.cpp windows/timer_resolution.cpp)
target_link_libraries(korvel_core PUBLIC winmm)
