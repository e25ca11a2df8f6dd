# Build helpers shared by every target of the project.

find_program(OSTREL_CCACHE ccache)
if(OSTREL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OSTREL_CCACHE})
endif()

# Our own code builds warning-free; third-party headers come in as system headers.
function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# Unity builds. Most of a source file's compile time here goes to parsing and instantiating
# the same heavy headers (Qt, QCoro, nlohmann/json, GoogleTest) again; compiling a target's
# sources in batches of a few files does that once per batch, which takes the cold build to
# well under half its CPU time. Sources that cannot share a batch with their neighbours
# (names of the same spelling in their anonymous namespaces) are listed in
# OstrelUnityAlone.cmake and compile on their own.
# GCC reads a batched source as an included file and then warns that its coroutine frames
# use types of an anonymous namespace: true of any such file, and harmless here, where each
# batch is one translation unit.
# Usage: ostrel_unity(target [BATCH n])
include(OstrelUnityAlone)
option(OSTREL_UNITY "Compile the large targets' sources in batches" ON)
function(ostrel_unity target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT OSTREL_UNITY)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH 8)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH})
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  foreach(source ${sources})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${folder})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST OSTREL_UNITY_ALONE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Adds each listed folder that already holds a CMakeLists.txt.
macro(ostrel_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# A GoogleTest program whose cases CTest discovers when the tests run. ALONE names gtest
# patterns of cases that run with no other test beside them (real-time audio, say, whose
# platform pipeline starves on a machine busy with the rest of the suite).
# Usage: ostrel_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ALONE Suite.*])
function(ostrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ALONE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ostrel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  ostrel_warnings(${name})
  ostrel_without_fuzz_coverage(${name})
  ostrel_unity(${name} BATCH 12)
  # The programs of the sanitized list carry a label, so the checked build runs just them.
  set(label unit)
  if(name IN_LIST OSTREL_SANITIZED_TESTS)
    set(label sanitized)
  endif()
  set(filter "")
  if(T_ALONE)
    list(JOIN T_ALONE ":" alone)
    set(filter TEST_FILTER "-${alone}")
    gtest_discover_tests(${name}
      TEST_FILTER "${alone}" TEST_LIST ${name}_ALONE
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${label} RUN_SERIAL TRUE
      DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} ${filter}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${label}
    DISCOVERY_TIMEOUT 60)
endfunction()
