# nlohmann/json (header-only) as the target mpaframe_json: Debian's package
# where CMake finds it. A cross build looks only in the target's root, which
# holds none; the headers are then copied from the build machine into the
# build tree, so that the target sees those headers alone and never the
# build machine's whole /usr/include.
find_package(nlohmann_json 3 QUIET)
add_library(mpaframe_json INTERFACE)
if(nlohmann_json_FOUND)
  target_link_libraries(mpaframe_json INTERFACE nlohmann_json::nlohmann_json)
else()
  find_path(MPAFRAME_NLOHMANN_DIR nlohmann/json.hpp PATHS ${MPAFRAME_JSON_SEARCH_DIR}
            NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT MPAFRAME_NLOHMANN_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
  endif()
  file(COPY ${MPAFRAME_NLOHMANN_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-include)
  target_include_directories(mpaframe_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json-include)
endif()
