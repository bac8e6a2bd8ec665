# Standalone Asio (header-only, from libasio-dev) with one configuration for
# every file that uses it: link torvane::asio wherever an Asio header is
# included, directly or through one of our headers.
add_library(torvane_asio INTERFACE)
add_library(torvane::asio ALIAS torvane_asio)
target_link_libraries(torvane_asio INTERFACE Threads::Threads)
target_compile_definitions(torvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  # Whether Asio frees coroutine frames with free() or operator delete depends
  # on whether a standard header came before its first header in each source
  # file; two files that differ make one frame allocated one way and freed the
  # other. The runtime's own CMake asks for this in every file that uses it.
  ASIO_DISABLE_STD_ALIGNED_ALLOC
  # Asio 1.22 looks for the pre-standard coroutine macro under clang, which
  # clang 14 no longer sets in C++20; the standard coroutines are there.
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1>)
target_compile_options(torvane_asio INTERFACE
  # clang 14 cannot emit coroutines checked by -fsanitize=function ("Cannot
  # represent a difference across sections"); the rest of UBSan stays on.
  $<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>
  # g++ 12 takes the sized delete of Asio's coroutine frames for a mismatch
  # with their allocation (a false positive at -O2).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
