# Checks that the includes between the application's layers point one way.
# Usage: cmake -DROOT=<source root> -P check_app_layers.cmake
#
# Every file under application/ belongs to the layer of its first folder; each
# `#include "application/<layer>/..."` line may name only a layer listed for it here
# (the same order as the targets in application/CMakeLists.txt). Only the composition
# root (app/) reaches into the state container: views (features/*/view and shared/) get
# their holders and include neither the container nor a handle's builder; holders
# (features/*/controller, shell/ and the rest) get narrow interfaces through their
# constructors, and a handle defined beside its holder sees only its `ProviderRef`.

cmake_minimum_required(VERSION 3.25)

set(layer_core core)
set(layer_theme core theme)
set(layer_router core theme router)
set(layer_shared core theme shared)
set(layer_data core data)
set(layer_services core data services)
set(layer_shell core theme router shared data services shell)
set(layer_features core theme router shared data services shell features)
set(layer_app core theme router shared data services shell features app)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -P check_app_layers.cmake")
endif()

file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/application/*.h ${ROOT}/application/*.hpp ${ROOT}/application/*.cpp)
list(SORT files)
set(problems 0)
foreach(file IN LISTS files)
  if(NOT file MATCHES "^application/([^/]+)/")
    message(NOTICE "${file}: lies in no layer")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  set(layer ${CMAKE_MATCH_1})
  if(NOT DEFINED layer_${layer})
    message(NOTICE "${file}: '${layer}' is no layer")
    math(EXPR problems "${problems} + 1")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]application/")
  set(view FALSE)
  if(file MATCHES "^application/(features/[^/]+/view|shared)/")
    set(view TRUE)
  endif()
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(view AND line MATCHES "application/core/provider_(container|ref)\\.h")
      message(NOTICE "${file}: ${line}: a view reaches into the state container (give it its holder)")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    if(NOT layer MATCHES "^(core|app)$" AND line MATCHES "application/core/provider_container\\.h")
      message(NOTICE "${file}: ${line}: a holder reaches into the state container (give it narrow interfaces)")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    if(line MATCHES "[<\"]application/([^/\">]+)/" AND CMAKE_MATCH_1 IN_LIST layer_${layer})
      continue()
    endif()
    string(REPLACE ";" " " allowed "${layer_${layer}}")
    message(NOTICE "${file}: ${line} points out of its layer (${layer} may include: ${allowed})")
    math(EXPR problems "${problems} + 1")
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} files or includes break the application's layering")
endif()
list(LENGTH files count)
message(STATUS "application layering holds in ${count} files")
