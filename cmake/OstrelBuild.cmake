# Build helpers shared by every target of the project.

find_program(OSTREL_CCACHE ccache)
if(OSTREL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OSTREL_CCACHE})
endif()

# LLVM's linker where it is installed (setup installs it): the test programs and the fuzz
# targets each link most of the project, with line tables and, in the checked build, the
# sanitizers' runtime; the system's linker spent several times the CPU on each.
find_program(OSTREL_LLD ld.lld)
option(OSTREL_USE_LLD "Link with lld when it is installed" ON)
if(OSTREL_LLD AND OSTREL_USE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Our own code builds warning-free; third-party headers come in as system headers.
function(ostrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
endfunction()

# Unity builds. Most of a source file's compile time here goes to parsing and instantiating
# the same heavy headers (Qt, QCoro, nlohmann/json, GoogleTest) again; compiling a target's
# sources in batches of a few files does that once per batch, which takes the cold build to
# well under half its CPU time. Two sources that define the same name in their anonymous
# namespaces cannot share a batch: OstrelUnityNames.cmake (written by scripts/unity-names)
# lists those names per source, and each source goes into the first batch with room that
# holds none of its names. Sources listed in OstrelUnityAlone.cmake compile on their own.
# GCC reads a batched source as an included file and then warns that its coroutine frames
# use types of an anonymous namespace: true of any such file, and harmless here, where each
# batch is one translation unit.
# Usage: ostrel_unity(target [BATCH n])
include(OstrelUnityAlone)
include(OstrelUnityNames)
option(OSTREL_UNITY "Compile the large targets' sources in batches" ON)
function(ostrel_unity target)
  cmake_parse_arguments(U "" "BATCH" "" ${ARGN})
  if(NOT OSTREL_UNITY)
    return()
  endif()
  if(NOT U_BATCH)
    set(U_BATCH 8)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  # Batches are numbered from 0; batch_<n>_size and batch_<n>_names describe each, and
  # `open` is the first batch that still has room.
  set(batches 0)
  set(open 0)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${folder})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${source})
    if(relative IN_LIST OSTREL_UNITY_ALONE)
      continue()
    endif()
    set(names ${OSTREL_UNITY_NAMES_${relative}})
    list(JOIN names "|" names_regex)
    set(chosen ${open})
    while(chosen LESS batches)
      if(batch_${chosen}_size LESS U_BATCH)
        set(common ${batch_${chosen}_names})
        if(names AND common)
          list(FILTER common INCLUDE REGEX "^(${names_regex})$")
        else()
          set(common "")
        endif()
        if(NOT common)
          break()
        endif()
      endif()
      math(EXPR chosen "${chosen} + 1")
    endwhile()
    if(chosen EQUAL batches)
      math(EXPR batches "${batches} + 1")
      set(batch_${chosen}_size 0)
      set(batch_${chosen}_names "")
    endif()
    math(EXPR batch_${chosen}_size "${batch_${chosen}_size} + 1")
    list(APPEND batch_${chosen}_names ${names})
    while(open LESS batches AND NOT batch_${open}_size LESS U_BATCH)
      math(EXPR open "${open} + 1")
    endwhile()
    # A source that another unity target of this folder shares keeps the label the last
    # target gave it; in the other target that label is a batch of its own, never a clash.
    set_source_files_properties(${source} TARGET_DIRECTORY ${target}
      PROPERTIES UNITY_GROUP "${target}_${chosen}")
  endforeach()
endfunction()

# Platform files. A piece that differs between systems (DNS-SD, wake and termination
# notices, the keystore's protection, the autofill client's owner) sits behind one portable
# header, with one file per system named after the piece: <piece>_linux, <piece>_posix (any
# Unix), <piece>_windows, and <piece>_other for the systems the piece has no file of its
# own for. Only the platform files may include a system's headers (see
# check_platform_includes.cmake). This drops from the list in `var` the files that are not
# for the system being built.
# Usage: ostrel_platform_sources(var)
function(ostrel_platform_sources var)
  set(all ${${var}})
  set(kept)
  foreach(file ${all})
    if(NOT file MATCHES "^(.*)_(linux|posix|windows|other)\\.(cpp|h)$")
      list(APPEND kept ${file})
      continue()
    endif()
    set(stem ${CMAKE_MATCH_1})
    set(system ${CMAKE_MATCH_2})
    set(extension ${CMAKE_MATCH_3})
    set(own_file FALSE)
    if((LINUX AND "${stem}_linux.${extension}" IN_LIST all)
       OR (UNIX AND "${stem}_posix.${extension}" IN_LIST all)
       OR (WIN32 AND "${stem}_windows.${extension}" IN_LIST all))
      set(own_file TRUE)
    endif()
    if((system STREQUAL "linux" AND LINUX) OR (system STREQUAL "posix" AND UNIX)
       OR (system STREQUAL "windows" AND WIN32) OR (system STREQUAL "other" AND NOT own_file))
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# Pieces built on an optional library (Qt Pdf, say). Such a piece sits behind one header,
# with the file that uses the library named <piece>_<library> and the file that gives the
# same interface without it named <piece>_no_<library>. This keeps in the list in `var` the
# first where `found` is true and the second where it is not.
# Usage: ostrel_optional_sources(var library found)
function(ostrel_optional_sources var library found)
  set(kept)
  foreach(file ${${var}})
    if(file MATCHES "_no_${library}\\.(cpp|h)$")
      if(NOT found)
        list(APPEND kept ${file})
      endif()
    elseif(file MATCHES "_${library}\\.(cpp|h)$")
      if(found)
        list(APPEND kept ${file})
      endif()
    else()
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# Adds each listed folder that already holds a CMakeLists.txt.
macro(ostrel_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# A GoogleTest program whose suites CTest runs, one process each (OstrelTestSuites.cmake).
# ALONE names suites that run with no other test beside them (real-time audio, say, whose
# platform pipeline starves on a machine busy with the rest of the suite).
# Usage: ostrel_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [ALONE Suite...])
include(OstrelTestSuites)
function(ostrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ALONE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ostrel_test_support GTest::gtest GTest::gmock ostrel_test_main)
  ostrel_warnings(${name})
  ostrel_without_fuzz_coverage(${name})
  ostrel_unity(${name} BATCH 12)
  # Test code is compiled with light optimisation: it spends its time waiting on the code it
  # drives, which keeps the build's level, and -O1 takes a good part off the longest compile
  # of the build.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  # The programs of the sanitized list carry a label, so the checked build runs just them.
  set(label unit)
  if(name IN_LIST OSTREL_SANITIZED_TESTS)
    set(label sanitized)
  endif()
  ostrel_test_suites(${name} LABELS ${label} ALONE ${T_ALONE})
endfunction()
