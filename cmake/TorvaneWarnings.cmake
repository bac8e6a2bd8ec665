# Warnings are errors in every build, so a local run and CI agree.
add_library(torvane_warnings INTERFACE)
target_compile_options(torvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  # g++ 12 reports a false -Wrestrict inside libstdc++ at -O2.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)
# A unity build includes each source into one file, so g++ takes every type of
# a source's anonymous namespace for one declared in a header, and warns when
# a coroutine's frame (a type with linkage) holds one; within the one object
# that is built, nothing is shared.
if(CMAKE_UNITY_BUILD)
  target_compile_options(torvane_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

if(TORVANE_SANITIZE)
  add_compile_options(-fsanitize=${TORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TORVANE_SANITIZE} -fno-sanitize-recover=all)
endif()

if(TORVANE_BUILD_FUZZ)
  # Everything the fuzz targets link is instrumented for coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
