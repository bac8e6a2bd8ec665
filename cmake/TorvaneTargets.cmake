# torvane_library(<name> SOURCES ... [INCLUDE <dir>] [PUBLIC_LINK ...] [PRIVATE_LINK ...])
# Declares torvane_<name> with its public headers in include/ (or the given
# folder) and the alias torvane::<name>.
function(torvane_library name)
  cmake_parse_arguments(ARG "" "INCLUDE" "SOURCES;PUBLIC_LINK;PRIVATE_LINK" ${ARGN})
  if(NOT ARG_INCLUDE)
    set(ARG_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(NOT IS_DIRECTORY ${ARG_INCLUDE})
    message(FATAL_ERROR "torvane_${name}: no include folder ${ARG_INCLUDE}")
  endif()
  add_library(torvane_${name} STATIC ${ARG_SOURCES})
  add_library(torvane::${name} ALIAS torvane_${name})
  target_include_directories(torvane_${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(torvane_${name} PUBLIC ${ARG_PUBLIC_LINK} PRIVATE torvane_warnings ${ARG_PRIVATE_LINK})
endfunction()

# torvane_test(<name> SOURCES ... LINK ...): one GoogleTest executable, each test a CTest case.
function(torvane_test name)
  if(NOT TORVANE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE torvane_warnings torvane::testkit ${ARG_LINK} GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${TORVANE_TEST_COMPILE_OPTIONS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "TORVANE_TEST_DATA=${PROJECT_SOURCE_DIR}")
endfunction()

# torvane_fuzz(<name> SOURCES ... LINK ... CORPUS <dir>): a libFuzzer target with its
# committed seed corpus; scripts/fuzz runs every one of them. The target
# fuzz_targets builds them all and only what they link.
function(torvane_fuzz name)
  if(NOT TORVANE_BUILD_FUZZ)
    return()
  endif()
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE torvane_warnings ${ARG_LINK})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz-bin)
  file(WRITE ${PROJECT_BINARY_DIR}/fuzz-bin-corpus/${name} ${ARG_CORPUS})
  add_dependencies(fuzz_targets ${name})
endfunction()
