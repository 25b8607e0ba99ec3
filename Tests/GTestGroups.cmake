# SPDX-License-Identifier: BSD-2-Clause-Patent
# Run after a GoogleTest executable is built (Tests/CMakeLists.txt,
# gtest_discover_tests): lists its cases and writes the CTest file that
# registers them, a few cases to a test instead of one each. Starting an
# executable (the sanitizers' runtime, a large binary, the driver's
# dlopen) cost more than most of its cases, once per case.
#
# One CTest test per suite of plain cases (PREFIX + suite) and per
# parameterised case with all its parameters (PREFIX + suite.case). A case
# named in ALONE (suite.case, with all its parameters) is a test of its own
# (PREFIX + suite.case[/parameter]): the long ones, so no test holds a
# parallel run much longer than the others. Every test names its cases
# one by one in --gtest_filter (TestRules.EveryTestHasATimeoutAndAStableName
# reads them there), so it runs exactly the cases it was registered with.
#
#   cmake -D TEST_EXECUTABLE=EXE -D TEST_WORKING_DIR=DIR -D TEST_PREFIX=P
#         -D TEST_PROPERTIES=LIST -D ALONE=LIST -D ONE_TEST_PER_CASE=BOOL
#         -D CTEST_FILE=FILE -D DISCOVERY_TIMEOUT=S -P GTestGroups.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# The parameter comments ("  # GetParam() = ...") may hold any character.
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(groups "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)$" AND NOT suite STREQUAL "")
    set(case "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "/.*" "" base "${case}")
    set(full "${suite}.${case}")
    set(long FALSE)
    if("${suite}.${base}" IN_LIST ALONE)
      set(group "${full}")
      set(long TRUE)
    elseif(ONE_TEST_PER_CASE OR full MATCHES "(^|[./])DISABLED_")
      set(group "${full}")
    elseif(NOT base STREQUAL case)
      set(group "${suite}.${base}")
    else()
      set(group "${suite}")
    endif()
    # Group names become variable names below: keep them to the name characters.
    string(MAKE_C_IDENTIFIER "${group}" key)
    set(long_${key} ${long})
    if(NOT DEFINED cases_${key})
      list(APPEND groups "${group}")
      set(group_${key} "${group}")
    elseif(NOT group_${key} STREQUAL group)
      message(FATAL_ERROR "${TEST_EXECUTABLE}: the tests ${group_${key}} and ${group} would clash")
    endif()
    list(APPEND cases_${key} "${full}")
  endif()
endforeach()
if(groups STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test:\n${listing}")
endif()

# A test whose every case was skipped (GTEST_SKIP) is reported as skipped;
# one with a failure among skipped cases still fails (gtest's summary then
# lists the failures after the skipped cases).
set(skipped [=[SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]+\n)+$"]=])
set(properties "")
foreach(value IN LISTS TEST_PROPERTIES)
  string(APPEND properties " [==[${value}]==]")
endforeach()
set(script "")
foreach(group IN LISTS groups)
  string(MAKE_C_IDENTIFIER "${group}" key)
  list(JOIN cases_${key} ":" filter)
  set(name "[==[${TEST_PREFIX}${group}]==]")
  string(APPEND script
         "add_test(${name} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==]"
         " --gtest_also_run_disabled_tests)\n"
         "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
         " ${skipped}${properties})\n")
  if(group MATCHES "(^|[./])DISABLED_")
    string(APPEND script "set_tests_properties(${name} PROPERTIES DISABLED TRUE)\n")
  endif()
  # The long cases (ALONE) start first where CTest has no times of its own (a
  # fresh tree), so none of them starts last and holds up a parallel run.
  if(long_${key})
    string(APPEND script "set_tests_properties(${name} PROPERTIES COST 10)\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
