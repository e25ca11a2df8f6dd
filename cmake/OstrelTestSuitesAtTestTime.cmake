# Read by CTest (see OstrelTestSuites.cmake): registers one test per GoogleTest suite of
# the program OSTREL_SUITES_BINARY, listing them again only when the program is newer
# than the list.
if(NOT EXISTS "${OSTREL_SUITES_BINARY}")
  # Not built: a test that fails and says so, rather than no tests at all.
  add_test("${OSTREL_SUITES_PREFIX}${OSTREL_SUITES_TARGET}_NOT_BUILT" "${OSTREL_SUITES_BINARY}")
  return()
endif()

# (This script newer than the list: how the suites are registered changed.)
if(NOT EXISTS "${OSTREL_SUITES_LIST}" OR "${OSTREL_SUITES_BINARY}" IS_NEWER_THAN "${OSTREL_SUITES_LIST}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${OSTREL_SUITES_LIST}")
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${OSTREL_SUITES_BINARY}" --gtest_list_tests
    WORKING_DIRECTORY "${OSTREL_SUITES_WORKING_DIRECTORY}"
    TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE listed ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OSTREL_SUITES_BINARY} could not list its tests (${result}):\n${listed}\n${errors}")
  endif()
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(script "")
  foreach(line IN LISTS lines)
    # A suite's line starts in the first column and ends in a dot, before any comment
    # (`Suite.`, `Prefix/Suite.  # GetParam() = ...`); its cases follow, indented.
    if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(suite MATCHES "Child$")
        continue()
      endif()
      set(name "${OSTREL_SUITES_PREFIX}${suite}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${OSTREL_SUITES_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${OSTREL_SUITES_WORKING_DIRECTORY}]==]"
        " ENVIRONMENT QT_QPA_PLATFORM=offscreen SKIP_RETURN_CODE 77"
        # The test main's line for a run that passed but skipped cases: "Skipped", not a pass.
        " SKIP_REGULAR_EXPRESSION [===[SKIPPED [0-9]+ case\\(s\\):]===]")
      if(OSTREL_SUITES_LABELS)
        string(APPEND script " LABELS [==[${OSTREL_SUITES_LABELS}]==]")
      endif()
      # (CTest reads this under its oldest policies: no IN_LIST.)
      list(FIND OSTREL_SUITES_ALONE "${suite}" alone)
      if(NOT alone EQUAL -1)
        string(APPEND script " RUN_SERIAL TRUE")
      endif()
      string(APPEND script ")\n")
    endif()
  endforeach()
  file(WRITE "${OSTREL_SUITES_LIST}" "${script}")
endif()
include("${OSTREL_SUITES_LIST}")
