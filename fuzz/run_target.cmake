# Runs one fuzz target for CTest.
#   MODE=replay: every file of the INPUTS folders once.
#   MODE=run:    fuzzing for SECONDS from the INPUTS folders, new inputs into WORK/corpus,
#                a failing input into WORK/.
# INPUTS is a |-separated list of folders; those that do not exist are left out. The run
# fails on any crash, leak, failed invariant or input that takes more than 10 s.
string(REPLACE "|" ";" folders "${INPUTS}")
set(existing)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${folder})
    list(APPEND existing ${folder})
  endif()
endforeach()

if(MODE STREQUAL "replay")
  set(files)
  foreach(folder IN LISTS existing)
    file(GLOB found LIST_DIRECTORIES false ${folder}/*)
    list(APPEND files ${found})
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "no inputs in ${INPUTS}")
  endif()
  execute_process(COMMAND ${TARGET} -timeout=10 ${files} RESULT_VARIABLE result)
elseif(MODE STREQUAL "run")
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK}/corpus)
  execute_process(COMMAND ${TARGET} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1
                          -artifact_prefix=${WORK}/ ${WORK}/corpus ${existing}
                  RESULT_VARIABLE result)
else()
  message(FATAL_ERROR "MODE must be replay or run")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed: ${result}")
endif()
