# CTest runs each GoogleTest program one test suite per process. A process per test case
# cost each of some 1,400 cases the program's start (its libraries, Qt's platform and
# fonts): about a fifth of a CPU-second each, a sixth of a cold CI run. The cases of one
# suite share a fixture class and are written to run one after another anyway.
#
# The suites are listed when CTest runs, from the built program (`--gtest_list_tests`),
# and listed again only after the program changes. Suites whose name ends in `Child` are
# not registered: they are the halves that a test starts in another process or namespace,
# and they skip when started on their own. A suite whose every case skipped reports
# "Not Run" (the test main's exit code 77), and one that passed but skipped some cases
# "Skipped" (the test main names them on a line that is the suite's skip expression), so
# skips are never counted as passes.
#
# Usage: ostrel_test_suites(target [PREFIX text] [LABELS labels...] [ALONE suites...])
#   PREFIX   goes before each suite's name in CTest (e.g. "asan.")
#   ALONE    suites that run with no other test beside them (RUN_SERIAL)
set(OSTREL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OstrelTestSuitesAtTestTime.cmake)
function(ostrel_test_suites target)
  cmake_parse_arguments(S "" "PREFIX" "LABELS;ALONE" ${ARGN})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  string(CONCAT content
    "set(OSTREL_SUITES_BINARY [==[$<TARGET_FILE:${target}>]==])\n"
    "set(OSTREL_SUITES_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_list.cmake]==])\n"
    "set(OSTREL_SUITES_TARGET [==[${target}]==])\n"
    "set(OSTREL_SUITES_PREFIX [==[${S_PREFIX}]==])\n"
    "set(OSTREL_SUITES_LABELS [==[${S_LABELS}]==])\n"
    "set(OSTREL_SUITES_ALONE [==[${S_ALONE}]==])\n"
    "set(OSTREL_SUITES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "include([==[${OSTREL_SUITES_SCRIPT}]==])\n")
  file(GENERATE OUTPUT ${include_file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
