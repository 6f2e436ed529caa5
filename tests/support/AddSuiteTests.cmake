# Run after a test program is linked (cmake -P): lists the program's tests and
# writes CTEST_FILE, which defines one ctest test per GoogleTest suite, named
# <program>:<suite> and running the program with --gtest_filter=<suite>.*, so
# the tests of a suite share one process and what it starts (the throwaway
# database cluster, the Qt application). The tests' COST is COST_PER_TEST
# times the number of tests in the suite; ${PROGRAM}_SUITES lists them all.
#
# Input: TEST_EXECUTABLE, TEST_WORKING_DIR, PROGRAM, CTEST_FILE, COST_PER_TEST.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  [A-Za-z0-9_/]+")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(content "")
set(names "")
foreach(suite IN LISTS suites)
  if(count_${suite} EQUAL 0)
    continue()
  endif()
  set(name "${PROGRAM}:${suite}")
  math(EXPR cost "${COST_PER_TEST} * ${count_${suite}}")
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] COST ${cost})\n")
  list(APPEND names "[==[${name}]==]")
endforeach()
list(JOIN names " " names)
string(APPEND content "set(${PROGRAM}_SUITES ${names})\n")
file(WRITE "${CTEST_FILE}" "${content}")
