# korvel_json: nlohmann-json3-dev, header-only, for the JSON korvel-cli writes.
include(${CMAKE_CURRENT_LIST_DIR}/cross_headers.cmake)
add_library(korvel_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  korvel_cross_headers(korvel_json nlohmann/json.hpp)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(korvel_json INTERFACE nlohmann_json::nlohmann_json)
endif()
