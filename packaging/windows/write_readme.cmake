# Writes the operator's README.txt (CRLF) from README.txt.in: the images from the release
# data's headers, the exit statuses from korvel-cli.exe --help, run under Wine, so that neither
# is written down a second time.
# Run as: cmake -DTEMPLATE=<README.txt.in> -DOUTPUT=<README.txt> -DVERSION=<version>
#               -DIMAGES=<catalogue/data> -DCLI=<korvel-cli.exe> -DWINE=<wine>
#               -DWINESERVER=<wineserver> -DWINEPREFIX=<a folder of its own> -P write_readme.cmake

# A release data file is an image when its header starts with the marker 01 (usable) and five
# zero bytes; H, B and S follow, little-endian (catalogue/data/FORMAT.md). The stored requests
# start with a record head instead.
function(hex_word hex offset result)
  string(SUBSTRING "${hex}" ${offset} 2 low)
  math(EXPR high_offset "${offset} + 2")
  string(SUBSTRING "${hex}" ${high_offset} 2 high)
  string(TOUPPER "${high}${low}" word)
  set(${result} ${word} PARENT_SCOPE)
endfunction()

file(GLOB image_files "${IMAGES}/*.bin")
list(SORT image_files)
set(KORVEL_IMAGES "  Image        For H   and B   Firmware level S\n")
set(image_count 0)
foreach(file IN LISTS image_files)
  file(READ "${file}" header HEX LIMIT 12)
  if(NOT header MATCHES "^010000000000")
    continue()
  endif()
  hex_word("${header}" 12 h)
  hex_word("${header}" 16 b)
  hex_word("${header}" 20 s)
  # FEED: the image takes a device of any level.
  if(s STREQUAL "FEED")
    set(s "any")
  endif()
  get_filename_component(name "${file}" NAME_WE)
  string(TOUPPER "${name}" name)
  string(LENGTH "${name}" length)
  math(EXPR padding "13 - ${length}")
  string(REPEAT " " ${padding} gap)
  string(APPEND KORVEL_IMAGES "  ${name}${gap}${h}    ${b}    ${s}\n")
  math(EXPR image_count "${image_count} + 1")
endforeach()
if(image_count EQUAL 0)
  message(FATAL_ERROR "no image in ${IMAGES}")
endif()

# A prefix of its own, made on the first run; no display is needed for a console program.
set(ENV{WINEPREFIX} "${WINEPREFIX}")
set(ENV{WINEDEBUG} "-all")
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
execute_process(COMMAND "${WINE}" "${CLI}" --help OUTPUT_VARIABLE help RESULT_VARIABLE result
                ERROR_VARIABLE wine_errors TIMEOUT 300)
execute_process(COMMAND "${WINESERVER}" -w TIMEOUT 60)
string(REPLACE "\r" "" help "${help}")
string(FIND "${help}" "\nExit status:\n" start)
if(NOT result EQUAL 0 OR start LESS 0)
  message(FATAL_ERROR "${WINE} ${CLI} --help gave no exit statuses (${result}): ${wine_errors}")
endif()
math(EXPR start "${start} + 14")
string(SUBSTRING "${help}" ${start} -1 KORVEL_EXIT_STATUSES)
string(REGEX REPLACE "\n+$" "" KORVEL_EXIT_STATUSES "${KORVEL_EXIT_STATUSES}")
string(REGEX REPLACE "\n$" "" KORVEL_IMAGES "${KORVEL_IMAGES}")

# CRLF throughout, the substituted lines too, which configure_file would leave as they are.
set(PROJECT_VERSION "${VERSION}")
file(READ "${TEMPLATE}" text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
