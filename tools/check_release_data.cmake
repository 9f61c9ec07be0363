# Fails unless the committed release data equals what the generator writes now.
# Run as: cmake -DGENERATOR=<korvel-gen-release-data> -DCOMMITTED=<catalogue/data>
#               -DSCRATCH=<empty directory to write into> -P check_release_data.cmake

file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${GENERATOR}" "${SCRATCH}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed: ${result}")
endif()

file(GLOB committed RELATIVE "${COMMITTED}" "${COMMITTED}/*.bin")
file(GLOB generated RELATIVE "${SCRATCH}" "${SCRATCH}/*.bin")
list(SORT committed)
list(SORT generated)
if(NOT committed STREQUAL generated)
  message(FATAL_ERROR "committed files [${committed}] differ from generated [${generated}]")
endif()
foreach(name IN LISTS generated)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${COMMITTED}/${name}"
                          "${SCRATCH}/${name}" RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    message(FATAL_ERROR "${COMMITTED}/${name} is not what the generator writes; run "
                        "korvel-gen-release-data ${COMMITTED}")
  endif()
endforeach()
