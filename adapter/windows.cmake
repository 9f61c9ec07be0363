# The D2XX calls on Windows: the vendor's ftd2xx.dll, loaded at run time.
target_sources(korvel_core PRIVATE windows/ftd2xx_library.cpp)
