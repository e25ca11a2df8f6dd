# The checked build: scripts/check configures a second build directory with these
# options and builds only the target `ostrel_checked` there.

option(OSTREL_FUZZ "Build the fuzz targets under fuzz/" OFF)

set(OSTREL_LIBFUZZER OFF)
if(OSTREL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage feedback for libFuzzer in every library a fuzz target links.
  set(OSTREL_LIBFUZZER ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The target scripts/check builds: every fuzz target. Called once every folder has been
# added.
function(ostrel_add_checked_target)
  add_custom_target(ostrel_checked)
  if(TARGET ostrel_fuzz_targets)
    add_dependencies(ostrel_checked ostrel_fuzz_targets)
  endif()
endfunction()
