# Warnings are errors in every build, so a local run and CI agree.
add_library(torvane_warnings INTERFACE)
target_compile_options(torvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  # g++ 12 reports a false -Wrestrict inside libstdc++ at -O2.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)

if(TORVANE_SANITIZE)
  add_compile_options(-fsanitize=${TORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TORVANE_SANITIZE} -fno-sanitize-recover=all)
endif()

if(TORVANE_BUILD_FUZZ)
  # Everything the fuzz targets link is instrumented for coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
