# The checked build: scripts/check configures a second build directory with these
# options and builds only the target `ostrel_checked` there.

# Test programs that also run under AddressSanitizer and UndefinedBehaviorSanitizer. This
# list is the one place that names them: add a test program here to have it checked too.
set(OSTREL_SANITIZED_TESTS
  ostrel_crypto_tests
  ostrel_domain_tests
  ostrel_protocol_tests
  ostrel_link_tests)

option(OSTREL_SANITIZE "Instrument everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(OSTREL_FUZZ "Build the fuzz targets under fuzz/" OFF)

if(OSTREL_SANITIZE)
  # Any finding ends the program, so a test that provokes one fails.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(OSTREL_LIBFUZZER OFF)
if(OSTREL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage feedback for libFuzzer in every library a fuzz target links.
  set(OSTREL_LIBFUZZER ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Test programs need no coverage feedback: only what a fuzz target runs does. A target
# starts with the folder's options, so dropping the flag from it is enough; that spares
# the checked build a fifth of its compile time.
function(ostrel_without_fuzz_coverage target)
  if(OSTREL_LIBFUZZER)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options -fsanitize=fuzzer-no-link)
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endif()
endfunction()

# The target scripts/check builds: the listed test programs that exist, and every fuzz
# target. Called once every folder has been added.
function(ostrel_add_checked_target)
  # clang 14 cannot compile the device-link library's coroutines with coverage feedback
  # and UndefinedBehaviorSanitizer together ("Cannot represent a difference across
  # sections"): its readers are fuzzed without feedback from inside the library. Some of
  # its coroutines fail the same way under the function-type check alone, so that one
  # check is left out there; every other undefined-behaviour check stays on. The link's
  # tests and what they share with its benchmarks hold coroutines of the same kind.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    foreach(target ostrel_link ostrel_link_test_support ostrel_link_tests)
      if(TARGET ${target})
        ostrel_without_fuzz_coverage(${target})
        if(OSTREL_SANITIZE)
          target_compile_options(${target} PRIVATE -fno-sanitize=function)
        endif()
      endif()
    endforeach()
  endif()
  add_custom_target(ostrel_checked)
  foreach(test ${OSTREL_SANITIZED_TESTS})
    if(TARGET ${test})
      add_dependencies(ostrel_checked ${test})
    endif()
  endforeach()
  if(TARGET ostrel_fuzz_targets)
    add_dependencies(ostrel_checked ostrel_fuzz_targets)
  endif()
endfunction()
