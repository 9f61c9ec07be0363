target_sources(korvel_sim PRIVATE ${CMAKE_CURRENT_LIST_DIR}/frame_format.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/bootloader.cpp)
