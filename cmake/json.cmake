# korvel_json: nlohmann-json3-dev, header-only, for the JSON korvel-cli writes. A cross build
# gets its folder alone: the whole of /usr/include would put the build machine's C library
# before mingw's.
add_library(korvel_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(KORVEL_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
            NO_DEFAULT_PATH REQUIRED)
  set(json_include ${CMAKE_BINARY_DIR}/json-include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${KORVEL_NLOHMANN_JSON_DIR}/nlohmann ${json_include}/nlohmann SYMBOLIC)
  target_include_directories(korvel_json SYSTEM INTERFACE ${json_include})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(korvel_json INTERFACE nlohmann_json::nlohmann_json)
endif()
