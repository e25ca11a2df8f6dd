# Build helpers shared by every target of the project.

find_program(OSTREL_CCACHE ccache)
if(OSTREL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OSTREL_CCACHE})
endif()

# Our own code builds warning-free; third-party headers come in as system headers.
function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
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
