# A header-only library of the build machine for a cross build: `target` gets the folder of
# `header` (such as nlohmann/json.hpp) alone, through a link in the build tree, since the whole
# of /usr/include would put the build machine's C library before mingw's.
function(korvel_cross_headers target header)
  string(MAKE_C_IDENTIFIER ${target} name)
  find_path(KORVEL_${name}_DIR ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH REQUIRED)
  string(REGEX REPLACE "/.*" "" folder ${header})
  set(include ${CMAKE_BINARY_DIR}/${target}-include)
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${KORVEL_${name}_DIR}/${folder} ${include}/${folder} SYMBOLIC)
  target_include_directories(${target} SYSTEM INTERFACE ${include})
endfunction()
