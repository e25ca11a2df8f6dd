# Runs the layering check over small trees and expects each verdict.
# Usage: cmake -DCHECK=<check script> -DFIXTURES=<folder of trees> -P check_app_layers_test.cmake

cmake_minimum_required(VERSION 3.25)

# tree | expected to pass | text the report must hold when it fails
set(cases
  "sound|TRUE|"
  "upward|FALSE|application/shell/lifecycle/auto_lock.cpp: #include \"application/app/providers/providers.h\" points out of its layer"
  "stray|FALSE|application/main.cpp: lies in no layer"
  "view|FALSE|application/features/vault/view/vault_screen.cpp: #include \"application/core/provider_container.h\": a view reaches into the state container"
  "holder|FALSE|application/features/vault/controller/vault_tree.cpp: #include \"application/core/provider_container.h\": a holder reaches into the state container"
  "folder_cycle|FALSE|folders include each other in a cycle: application/data/repositories -> application/data/sync -> application/data/repositories"
  "view_cycle|FALSE|folders include each other in a cycle: application/features/profiles/view -> application/features/vault/view -> application/features/secret/view -> application/features/profiles/view")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 tree)
  list(GET fields 1 shouldPass)
  list(GET fields 2 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${FIXTURES}/${tree} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(report "${out}${err}")
  if(shouldPass AND NOT result EQUAL 0)
    string(APPEND failures "${tree}: expected to pass, got:\n${report}\n")
  elseif(NOT shouldPass AND result EQUAL 0)
    string(APPEND failures "${tree}: expected to fail, but passed\n")
  elseif(NOT shouldPass)
    string(FIND "${report}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "${tree}: the report does not name '${expected}':\n${report}\n")
    endif()
    # A sound include in the same file is not reported.
    string(FIND "${report}" "application/core/provider_container.h\" points" sound)
    if(NOT sound EQUAL -1)
      string(APPEND failures "${tree}: a sound include was reported:\n${report}\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
