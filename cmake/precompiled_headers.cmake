# A cold build spends half of each translation unit in the same standard,
# JSON and GoogleTest headers. They are parsed once into two precompiled
# headers: one for the program's code and one for test code, which builds at
# other optimisation flags. Every C++ target reuses the one of its kind, so a
# new folder needs no edit here.
#
# Off under a compiler cache: ccache cannot reuse results across build trees
# whose precompiled headers differ, and a warm cache is faster still.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(mv_pch_default OFF)
else()
  set(mv_pch_default ON)
endif()
option(MV_PCH "Precompiled headers (off by default under a compiler launcher such as ccache)"
       ${mv_pch_default})

if(MV_PCH)
  # The thread library's flag defines _REENTRANT, which a precompiled header
  # must match: every target takes it, not only those that link GLib or curl.
  add_compile_options(-pthread)
endif()

set(MV_PCH_CODE_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <span> <sstream> <string> <string_view> <unordered_map>
    <variant> <vector> <nlohmann/json.hpp>)
set(MV_PCH_TEST_HEADERS ${MV_PCH_CODE_HEADERS} <fstream> <thread> <gtest/gtest.h>)

# Links the test framework directly or through the shared test helpers.
function(mv_pch_links_gtest target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(${out} FALSE PARENT_SCOPE)
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^GTest::" OR lib STREQUAL "mv_testing")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(mv_pch_apply dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
       OR NOT "${sources}" MATCHES "\\.cc(;|$)"
       OR target MATCHES "^mv_pch_")
      continue()
    endif()
    # Test code's flags: MV_TEST_OPTIONS on the target or its folder.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT "${options}" MATCHES "(^|;)${MV_TEST_OPTIONS}(;|$)")
      target_precompile_headers(${target} REUSE_FROM mv_pch_code)
      continue()
    endif()
    # A precompiled header holds its macros: test code without the framework
    # would not match the test one's.
    mv_pch_links_gtest(${target} has_gtest)
    if(has_gtest)
      target_precompile_headers(${target} REUSE_FROM mv_pch_test)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    mv_pch_apply(${child})
  endforeach()
endfunction()

# Called once every folder has added its targets.
function(mv_precompile_headers)
  if(NOT MV_PCH)
    return()
  endif()
  set(anchor ${PROJECT_BINARY_DIR}/pch_anchor.cc)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "")
  add_library(mv_pch_code OBJECT ${anchor})
  target_link_libraries(mv_pch_code PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(mv_pch_code PRIVATE ${MV_PCH_CODE_HEADERS})
  add_library(mv_pch_test OBJECT ${anchor})
  target_link_libraries(mv_pch_test PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_options(mv_pch_test PRIVATE ${MV_TEST_OPTIONS})
  target_precompile_headers(mv_pch_test PRIVATE ${MV_PCH_TEST_HEADERS})
  mv_pch_apply(${PROJECT_SOURCE_DIR})
endfunction()
