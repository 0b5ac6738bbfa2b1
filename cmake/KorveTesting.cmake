# Test helpers: every GoogleTest binary is registered through korve_add_gtest.

find_package(GTest REQUIRED)
include(GoogleTest)

# Tests run inside <build>/testrun/korve/bin so that the server's relative
# folders ("../logs", "../data", "../../import") exist and stay out of the tree.
set(KORVE_TEST_WORKDIR ${CMAKE_BINARY_DIR}/testrun/korve/bin)
file(MAKE_DIRECTORY ${KORVE_TEST_WORKDIR}
                    ${CMAKE_BINARY_DIR}/testrun/korve/logs
                    ${CMAKE_BINARY_DIR}/testrun/korve/data
                    ${CMAKE_BINARY_DIR}/testrun/import)

set(KORVE_TEST_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "KORVE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "KORVE_BINARY_DIR=${CMAKE_BINARY_DIR}")

# ctest reads this file before it runs the tests of a folder, and every test
# inherits the environment it sets.  (An ENVIRONMENT list given through
# gtest_discover_tests' PROPERTIES would be split into separate arguments.)
set(KORVE_TEST_ENV_FILE ${CMAKE_BINARY_DIR}/korve_test_env.cmake)
file(WRITE ${KORVE_TEST_ENV_FILE} "")
foreach(entry IN LISTS KORVE_TEST_ENV)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} var)
  math(EXPR value_at "${eq} + 1")
  string(SUBSTRING "${entry}" ${value_at} -1 value)
  file(APPEND ${KORVE_TEST_ENV_FILE} "set(ENV{${var}} [==[${value}]==])\n")
endforeach()

# korve_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
function(korve_add_gtest name)
  cmake_parse_arguments(KT "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT KT_TIMEOUT)
    set(KT_TIMEOUT 300)
  endif()
  add_executable(${name} ${KT_SOURCES})
  target_link_libraries(${name} PRIVATE ${KT_LIBS} korve_test_support GTest::gtest GTest::gtest_main)
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT KORVE_TEST_ENV_FILE IN_LIST includes)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${KORVE_TEST_ENV_FILE})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${KORVE_TEST_WORKDIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${KT_TIMEOUT} LABELS "${KT_LABELS}")
endfunction()

# korve_add_fuzz_test(<test> FUZZER <target> SOURCE <file> LIBS <libraries>...
#                     CORPUS <dir> [DICT <file>] SECONDS <cache variable>)
# A libFuzzer target and a bounded, fixed-seed run of it as a test
# (cmake/run_fuzz.cmake).
function(korve_add_fuzz_test test)
  cmake_parse_arguments(KF "" "FUZZER;SOURCE;CORPUS;DICT;SECONDS" "LIBS" ${ARGN})
  add_executable(${KF_FUZZER} ${KF_SOURCE})
  target_link_libraries(${KF_FUZZER} PRIVATE ${KF_LIBS})
  target_compile_options(${KF_FUZZER} PRIVATE -fsanitize=fuzzer)
  target_link_options(${KF_FUZZER} PRIVATE -fsanitize=fuzzer)
  add_test(NAME ${test}
    COMMAND ${CMAKE_COMMAND}
      -DFUZZER=$<TARGET_FILE:${KF_FUZZER}>
      -DSEEDS=${KF_CORPUS}
      -DDICT=${KF_DICT}
      -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fuzz-run
      -DSECONDS=${${KF_SECONDS}}
      -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzz.cmake)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${KORVE_TEST_ENV}" TIMEOUT 240 LABELS fuzz)
endfunction()
