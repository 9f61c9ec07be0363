korvel_test(catalogue_test catalogue_test.cpp)
korvel_test(bootloader_test bootloader_test.cpp)

add_test(NAME catalogue_release_data_is_generated
         COMMAND ${CMAKE_COMMAND} -DGENERATOR=$<TARGET_FILE:korvel-gen-release-data>
                 -DCOMMITTED=${PROJECT_SOURCE_DIR}/catalogue/data
                 -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/generated_release_data
                 -P ${PROJECT_SOURCE_DIR}/tools/check_release_data.cmake)
