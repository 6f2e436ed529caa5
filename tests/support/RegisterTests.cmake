# Run after a test program is linked (cmake -P): lists the program's tests
# (--gtest_list_tests as JSON, which names the file of each test) and writes
# CTEST_FILE with their ctest tests. One ctest test runs one GoogleTest suite
# (<program>:<suite>, --gtest_filter=<suite>.*), so the suite's tests share a
# process and what it starts (the throwaway database cluster, the Qt
# application); with EACH, one ctest test runs one test (<suite>.<test>).
#
# A test takes the labels, fixtures and cost of the group of files it is in
# (GROUPS_FILE, written by orvalet_add_test); a suite takes the labels and
# fixtures of all its tests and the sum of their costs. A ctest test holding
# one of the tests named in waits_long gets COST 1000, so it starts first.
#
# Input: TEST_EXECUTABLE, TEST_WORKING_DIR, PROGRAM, CTEST_FILE, GROUPS_FILE, EACH.
cmake_policy(VERSION 3.25)
include("${GROUPS_FILE}")

# Group of each source file, by the hash of its real path.
foreach(group RANGE 1 ${group_count})
  foreach(source IN LISTS group_${group}_files)
    file(REAL_PATH "${source}" real)
    string(MD5 key "${real}")
    set(group_of_${key} ${group})
  endforeach()
endforeach()

set(json_file "${CTEST_FILE}.json")
file(REMOVE "${json_file}")
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${json_file}"
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE output
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${json_file}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
endif()
file(READ "${json_file}" listing)

# Appends one ctest test to `content`.
function(_add_ctest name filter labels fixtures cost)
  list(REMOVE_DUPLICATES labels)
  list(REMOVE_DUPLICATES fixtures)
  string(APPEND content
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " LABELS [==[${labels}]==] FIXTURES_REQUIRED [==[${fixtures}]==] COST ${cost})\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

set(content "")
string(JSON suite_count LENGTH "${listing}" testsuites)
math(EXPR last_suite "${suite_count} - 1")
foreach(s RANGE ${last_suite})
  string(JSON suite GET "${listing}" testsuites ${s})
  string(JSON suite_name GET "${suite}" name)
  string(JSON test_count LENGTH "${suite}" testsuite)
  if(test_count EQUAL 0)
    continue()
  endif()
  set(suite_labels "")
  set(suite_fixtures "")
  set(suite_cost 0)
  set(suite_waits FALSE)
  math(EXPR last_test "${test_count} - 1")
  foreach(t RANGE ${last_test})
    string(JSON test_name GET "${suite}" testsuite ${t} name)
    string(JSON test_file GET "${suite}" testsuite ${t} file)
    file(REAL_PATH "${test_file}" real)
    string(MD5 key "${real}")
    set(group ${group_of_${key}})
    if(NOT group)
      message(FATAL_ERROR "${PROGRAM}: ${suite_name}.${test_name} is in ${test_file}, which no group of "
                          "orvalet_add_test(NAME ${PROGRAM}) lists")
    endif()
    set(cost ${group_${group}_cost})
    if("${suite_name}.${test_name}" IN_LIST waits_long)
      set(cost 1000)
      set(suite_waits TRUE)
    endif()
    if(EACH)
      _add_ctest("${suite_name}.${test_name}" "${suite_name}.${test_name}"
                 "${group_${group}_labels}" "${group_${group}_fixtures}" ${cost})
    else()
      list(APPEND suite_labels ${group_${group}_labels})
      list(APPEND suite_fixtures ${group_${group}_fixtures})
      math(EXPR suite_cost "${suite_cost} + ${cost}")
    endif()
  endforeach()
  if(NOT EACH)
    if(suite_waits)
      set(suite_cost 1000)
    endif()
    _add_ctest("${PROGRAM}:${suite_name}" "${suite_name}.*" "${suite_labels}" "${suite_fixtures}" ${suite_cost})
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
