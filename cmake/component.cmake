# One static library per source folder, its unit tests and fuzzers beside it.
# Sources are every *.cc except tests, benchmarks, fuzzers and the variants of
# other systems (foo_posix.cc and foo_linux.cc on Windows, foo_win.cc elsewhere),
# so adding a file, a Windows variant included, needs no edit here. Its headers
# reach only the component and what links it (cmake/include_roots.cmake): DEPS
# must name every library whose headers it includes. PRIVATE_DEPS are libraries
# only the component's own sources may use: their headers stay out of its
# dependents.
# FUZZ_ARGS go to every fuzzer's ctest run (-max_len is 4096 unless they set
# it); a <name>_fuzz.dict beside a fuzzer is its dictionary. TSAN_TESTS are
# the test files that the ThreadSanitizer build holds and runs (label tsan).
if(WIN32)
  set(MV_OTHER_OS_SUFFIXES "_posix|_linux")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(MV_OTHER_OS_SUFFIXES "_win")
else()
  set(MV_OTHER_OS_SUFFIXES "_win|_linux")
endif()

function(mv_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS;TSAN_TESTS;FUZZ_ARGS"
                        ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "(_test|_fuzz|_bench)\\.cc$")
  list(FILTER srcs EXCLUDE REGEX "(${MV_OTHER_OS_SUFFIXES})\\.cc$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    mv_expose(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    mv_expose(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  list(FILTER tests EXCLUDE REGEX "(${MV_OTHER_OS_SUFFIXES})_test\\.cc$")
  if(NOT ARG_TEST_LABELS)
    set(ARG_TEST_LABELS unit)
  endif()
  if(MV_TSAN)
    list(TRANSFORM ARG_TSAN_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE tests)
    set(ARG_TEST_LABELS tsan)
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    target_compile_options(${name}_tests PRIVATE ${MV_TEST_OPTIONS})
    if("unit" IN_LIST ARG_TEST_LABELS)
      add_dependencies(mv_unit_tests ${name}_tests)
    endif()
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      PROPERTIES LABELS "${ARG_TEST_LABELS}"
                 ENVIRONMENT "MV_SOURCE_DIR=${PROJECT_SOURCE_DIR};MV_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
  if(MV_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cc)
    foreach(fuzzer ${fuzzers})
      get_filename_component(fuzz_name ${fuzzer} NAME_WE)
      add_executable(${fuzz_name} ${fuzzer})
      target_link_libraries(${fuzz_name} PRIVATE ${name} ${ARG_PRIVATE_DEPS})
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(mv_fuzzers ${fuzz_name})
      set(fuzz_args -max_total_time=20 -rss_limit_mb=1024 ${ARG_FUZZ_ARGS})
      if(NOT "${ARG_FUZZ_ARGS}" MATCHES "-max_len=")
        list(APPEND fuzz_args -max_len=4096)
      endif()
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${fuzz_name}.dict)
        list(APPEND fuzz_args -dict=${CMAKE_CURRENT_SOURCE_DIR}/${fuzz_name}.dict)
      endif()
      # Crash reproducers land in the build tree, not the source tree.
      add_test(NAME ${name}.${fuzz_name} COMMAND ${fuzz_name} ${fuzz_args}
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.${fuzz_name} PROPERTIES LABELS fuzz TIMEOUT 120)
    endforeach()
  endif()
endfunction()
